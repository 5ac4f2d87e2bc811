// STUN codec, exchanges against a scripted responder on loopback, NAT
// classification, the reachability self-test, and a real coturn.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "transport/nat/nat.h"
#include "transport/nat/port_mapping.h"

namespace {
using namespace qor::transport;
using namespace qor::transport::nat;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using udp = asio::ip::udp;

void put16(util::Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// A Binding response with the given attributes (type, value), padded.
util::Bytes response(const TransactionId& tid, const std::vector<std::pair<std::uint16_t, util::Bytes>>& attrs,
                     std::uint16_t type = 0x0101, std::optional<std::uint16_t> declared = std::nullopt) {
  util::Bytes body;
  for (const auto& [t, v] : attrs) {
    put16(body, t);
    put16(body, static_cast<std::uint16_t>(v.size()));
    body.insert(body.end(), v.begin(), v.end());
    while (body.size() % 4) body.push_back(0);
  }
  util::Bytes out;
  put16(out, type);
  put16(out, declared.value_or(static_cast<std::uint16_t>(body.size())));
  out.insert(out.end(), {0x21, 0x12, 0xA4, 0x42});
  out.insert(out.end(), tid.begin(), tid.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

util::Bytes address_value(const SocketAddress& a, bool xored, const TransactionId& tid) {
  util::Bytes v{0, static_cast<std::uint8_t>(a.v6 ? 2 : 1)};
  std::uint16_t port = xored ? a.port ^ 0x2112 : a.port;
  put16(v, port);
  std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(tid.begin(), tid.end(), mask.begin() + 4);
  for (int i = 0; i < (a.v6 ? 16 : 4); ++i) v.push_back(a.address[i] ^ (xored ? mask[i] : 0));
  return v;
}

util::Bytes xor_mapped(const TransactionId& tid, const SocketAddress& a) {
  return response(tid, {{0x0020, address_value(a, true, tid)}});
}

SocketAddress addr(const char* text) { return *SocketAddress::parse(text); }

TEST(StunCodec, BindingRequest) {
  TransactionId tid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto r = encode_binding_request(tid);
  EXPECT_EQ(util::Bytes(r.begin(), r.begin() + 8), (util::Bytes{0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42}));
  EXPECT_TRUE(std::equal(tid.begin(), tid.end(), r.begin() + 8));
  EXPECT_NE(new_transaction_id(), new_transaction_id());
}

TEST(StunCodec, DecodingRules) {
  TransactionId tid{};
  tid.fill(7);
  auto v4 = addr("203.0.113.5:4242"), other = addr("198.51.100.1:1000"), v6 = addr("[2001:db8::1]:5000");
  const std::string none = "protocol error: STUN Binding Response contains no XOR-MAPPED-ADDRESS or MAPPED-ADDRESS";
  struct Case {
    const char* name;
    util::Bytes bytes;
    std::optional<SocketAddress> mapped;
    std::string error;
  };
  auto short_xor6 = address_value(v6, true, tid);
  short_xor6.resize(12);
  auto family3 = address_value(v4, true, tid);
  family3[1] = 3;
  auto past_end = response(tid, {{0x0020, address_value(v4, true, tid)}, {0x8022, util::Bytes(8, 1)}});
  past_end[3] = static_cast<std::uint8_t>(past_end[3] - 4);  // the second attribute now runs past the end
  past_end.resize(past_end.size() - 4);
  std::vector<Case> cases{
      {"too short", util::Bytes(19, 0), {}, "protocol error: STUN response too short"},
      {"error response", response(tid, {}, 0x0111), {},
       "protocol error: expected STUN Binding Response (0x0101), got 0x0111"},
      {"cookie", [&] { auto b = xor_mapped(tid, v4); b[4] = 0; return b; }(), {}, "protocol error: STUN magic cookie mismatch"},
      {"truncated", response(tid, {}, 0x0101, 40), {},
       "protocol error: STUN response truncated (declared length exceeds buffer)"},
      {"empty", response(tid, {}), {}, none},
      {"xor first", response(tid, {{0x0020, address_value(v4, true, tid)}, {0x0001, address_value(other, false, tid)}}),
       v4, ""},
      {"xor last", response(tid, {{0x0001, address_value(other, false, tid)}, {0x0020, address_value(v4, true, tid)}}),
       v4, ""},
      {"mapped only", response(tid, {{0x0001, address_value(other, false, tid)}}), other, ""},
      {"ipv6", xor_mapped(tid, v6), v6, ""},
      {"walk ends past the length", past_end, v4, ""},
      {"short ipv6", response(tid, {{0x0020, short_xor6}}), {},
       "protocol error: XOR-MAPPED-ADDRESS IPv6 attribute too short"},
      {"family 3", response(tid, {{0x0020, family3}}), {},
       "protocol error: unknown address family in XOR-MAPPED-ADDRESS: 0x03"},
      {"short mapped", response(tid, {{0x0001, util::Bytes(4, 0)}}), {},
       "protocol error: MAPPED-ADDRESS attribute too short"},
      {"unknown only", response(tid, {{0x8028, util::Bytes(4, 0)}}), {}, none},
  };
  for (const auto& c : cases) {
    auto r = decode_binding_response(c.bytes);
    if (c.mapped) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
      EXPECT_EQ(r->mapped, *c.mapped) << c.name;
      EXPECT_EQ(r->transaction_id, tid);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
  }
}

// Answers Binding requests on loopback as its script says.
class Responder {
 public:
  struct Reply {
    util::Bytes bytes;
    bool from_other_port = false;
  };
  using Script = std::function<std::vector<Reply>(const TransactionId&, const SocketAddress& from)>;

  explicit Responder(Script script) : script_(std::move(script)) {
    socket_.open(udp::v4());
    socket_.bind({asio::ip::make_address("127.0.0.1"), 0});
    other_.open(udp::v4());
    other_.bind({asio::ip::make_address("127.0.0.1"), 0});
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    stop_ = true;
    udp::socket poke(io_, udp::v4());
    poke.send_to(asio::buffer("x", 1), socket_.local_endpoint());
    thread_.join();
  }
  SocketAddress address() const { return addr(("127.0.0.1:" + std::to_string(socket_.local_endpoint().port())).c_str()); }
  StunEndpoint endpoint(std::string label) const { return {std::move(label), address()}; }

 private:
  void run() {
    std::array<std::uint8_t, 1500> buf;
    while (!stop_) {
      udp::endpoint from;
      boost::system::error_code ec;
      auto n = socket_.receive_from(asio::buffer(buf), from, 0, ec);
      if (ec || stop_ || n < 20) continue;
      TransactionId tid;
      std::copy(buf.begin() + 8, buf.begin() + 20, tid.begin());
      auto source = addr(("127.0.0.1:" + std::to_string(from.port())).c_str());
      for (auto& reply : script_(tid, source)) (reply.from_other_port ? other_ : socket_).send_to(asio::buffer(reply.bytes), from, 0, ec);
    }
  }
  Script script_;
  asio::io_context io_;
  udp::socket socket_{io_};
  udp::socket other_{io_};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reports a fixed external address.
Responder::Script reports(SocketAddress mapped) {
  return [mapped](const TransactionId& tid, const SocketAddress&) {
    return std::vector<Responder::Reply>{{xor_mapped(tid, mapped)}};
  };
}
// Reports what it sees, as a real server does.
Responder::Script reflects() {
  return [](const TransactionId& tid, const SocketAddress& from) {
    return std::vector<Responder::Reply>{{xor_mapped(tid, from)}};
  };
}
Responder::Script silent() {
  return [](const TransactionId&, const SocketAddress&) { return std::vector<Responder::Reply>{}; };
}

UdpSocket local_socket() { return *UdpSocket::bind(addr("127.0.0.1:0")); }

TEST(StunExchange, SkipsStrangersAndOtherTransactions) {
  auto external = addr("203.0.113.9:7000");
  Responder tricky([&](const TransactionId& tid, const SocketAddress&) {
    TransactionId other = tid;
    other[0] ^= 0xff;
    return std::vector<Responder::Reply>{{xor_mapped(tid, addr("192.0.2.66:1")), true},  // right id, wrong port
                                         {xor_mapped(other, addr("192.0.2.77:1"))},        // wrong transaction
                                         {xor_mapped(tid, external)}};
  });
  auto socket = local_socket();
  auto r = stun_binding_request(socket, tricky.address(), 5s);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, external);

  Responder refusing([](const TransactionId& tid, const SocketAddress&) {
    return std::vector<Responder::Reply>{{response(tid, {}, 0x0111)}};
  });
  auto start = std::chrono::steady_clock::now();
  auto refused = stun_binding_request(socket, refusing.address(), 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "protocol error: expected STUN Binding Response (0x0101), got 0x0111");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // not the whole time-out

  Responder mute(silent());
  auto timed_out = stun_binding_request(socket, mute.address(), 200ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), TransportError::timeout());
}

TEST(NatProber, EveryClassification) {
  auto a = addr("203.0.113.1:5000"), b_port = addr("203.0.113.1:5001");
  struct Case {
    const char* name;
    std::vector<Responder::Script> scripts;
    std::optional<NatType> type;
  };
  std::vector<Case> cases{
      {"consistent mapping", {reports(a), reports(a)}, NatType::AddressRestricted},
      {"port divergence", {reports(a), reports(b_port)}, NatType::Symmetric},
      {"one silent, two agree", {silent(), reports(a), reports(a)}, NatType::AddressRestricted},
      {"single answer fallback", {reports(a), silent()}, NatType::AddressRestricted},
      {"nobody answers", {silent(), silent()}, std::nullopt},
  };
  for (auto& c : cases) {
    std::vector<std::unique_ptr<Responder>> responders;
    std::vector<StunEndpoint> endpoints;
    for (std::size_t i = 0; i < c.scripts.size(); ++i) {
      responders.push_back(std::make_unique<Responder>(c.scripts[i]));
      endpoints.push_back(responders.back()->endpoint("stun" + std::to_string(i)));
    }
    auto prober = NatProber::create(endpoints, 2s);
    ASSERT_TRUE(prober);
    auto socket = local_socket();
    auto r = prober->probe_with_socket(socket);
    if (!c.type) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), TransportError::timeout()) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(r->nat_type, *c.type) << c.name;
    EXPECT_EQ(r->external, a) << c.name;
  }
  EXPECT_EQ(NatProber::create({}).error().to_string(),
            "protocol error: at least one STUN endpoint is required for NAT probing");
  EXPECT_EQ(classify_from_multiple_responses({{a, "x"}}).error().to_string(),
            "protocol error: multi-STUN classification requires at least 2 responses");
  EXPECT_STREQ(to_string(NatType::FullCone), "full-cone");
  EXPECT_STREQ(to_string(NatType::PortRestricted), "port-restricted");
  EXPECT_STREQ(to_string(MappingProtocol::NatPmp), "NAT-PMP");
  EXPECT_EQ((PortMappingError{PortMappingError::Kind::TimedOut, ""}).to_string(), "mapping operation timed out");
}

TEST(ReachabilityProbe, SelfTest) {
  Responder server(reflects());
  auto socket = local_socket();
  DefaultReachabilityProbe probe(server.address(), 3s);
  EXPECT_TRUE(probe.probe_reachability(socket, socket.local_address()));
  EXPECT_FALSE(probe.probe_reachability(socket, addr("203.0.113.1:1")));
  Responder mute(silent());
  DefaultReachabilityProbe unanswered(mute.address(), 200ms);
  EXPECT_FALSE(unanswered.probe_reachability(socket, socket.local_address()));
}

// A real STUN server (coturn) started on loopback by scripts/services.
TEST(Coturn, AnswersARealBindingRequest) {
  const char* server = std::getenv("QOR_TEST_STUN");
  if (!server) GTEST_SKIP() << "QOR_TEST_STUN is not set (scripts/services starts coturn)";
  auto socket = local_socket();
  auto r = stun_binding_request(socket, addr(server));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, socket.local_address());
}

}  // namespace
