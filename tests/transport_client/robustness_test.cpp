// Misbehaving relays: every call ends with an error within its budget,
// nothing hangs and nothing grows without bound.
#include <gtest/gtest.h>

#include <condition_variable>

#include "bytes/hex.h"
#include "fixture.h"

namespace {
using namespace client_test;
using Ws = websocket::stream<tcp::socket&>;
using Clock = std::chrono::steady_clock;

std::optional<std::string> ref_of(const ClientMessage& m) {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        if constexpr (requires { v.ref; })
          return v.ref;
        else
          return std::nullopt;
      },
      m.value);
}

// Reads one client record; nullopt when the connection ends.
std::optional<ClientMessage> read_record(Ws& ws) {
  beast::flat_buffer buf;
  boost::system::error_code ec;
  ws.read(buf, ec);
  if (ec) return std::nullopt;
  auto d = buf.cdata();
  auto m = ClientMessage::from_bytes(util::ByteView(static_cast<const std::uint8_t*>(d.data()), d.size()));
  if (!m) return std::nullopt;
  return *m;
}

void write_record(Ws& ws, RelayMessage::Value v) {
  boost::system::error_code ec;
  ws.binary(true);
  ws.write(asio::buffer(*RelayMessage{std::move(v)}.to_bytes()), ec);
}

bool accept_ws(Ws& ws) {
  boost::system::error_code ec;
  ws.accept(ec);
  return !ec;
}

// Short answer budgets; the connect budget stays generous for a loaded machine.
ClientOptions tight() {
  ClientOptions o;
  o.connect_timeout = 10s;
  o.request_timeout = 500ms;
  return o;
}

template <class F>
auto timed(F f) {
  auto start = Clock::now();
  auto r = f();
  return std::make_pair(std::move(r), Clock::now() - start);
}

TEST(MisbehavingRelay, NeverCompletesTheHandshake) {
  ScriptedServer server([](tcp::socket& s, std::atomic<bool>& stop) {
    char byte;
    boost::system::error_code ec;
    while (!stop) s.read_some(asio::buffer(&byte, 1), ec), ec ? (void)(stop || true) : (void)0;
  });
  ClientOptions o = tight();
  o.connect_timeout = 500ms;
  auto [r, took] = timed([&] { return NativeRelayAdapter::connect_sourced(server.url(), relay::RelayUrlSource::Explicit,
                                                                           std::nullopt, o); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "connection failed: WebSocket handshake timed out");
  EXPECT_LT(took, 5s);
}

TEST(MisbehavingRelay, StopsAnswering) {
  ScriptedServer server([](tcp::socket& s, std::atomic<bool>&) {
    Ws ws(s);
    if (!accept_ws(ws)) return;
    while (read_record(ws)) {
    }
  });
  auto a = connect(server.url(), tight());
  ASSERT_TRUE(a);
  auto [sent, t1] = timed([&] { return a->send(envelope(rid(1), {1})); });
  EXPECT_EQ(sent.error(), TransportError::timeout());
  auto [sub, t2] = timed([&] { return a->subscribe(rid(1), std::nullopt); });
  EXPECT_EQ(sub.error().to_string(), "subscription failed: timeout");
  auto [q, t3] = timed([&] { return a->query(rid(1), std::nullopt); });
  EXPECT_EQ(q.error(), TransportError::timeout());
  auto [d, t4] = timed([&] { return a->delete_blob(BlobId{}); });
  EXPECT_EQ(d.error(), TransportError::timeout());
  for (auto t : {t1, t2, t3, t4}) EXPECT_LT(t, 5s);
  // Failed subscriptions and queries leave no entry behind.
  EXPECT_EQ(a->client().subscriptions().size(), 0u);
  EXPECT_TRUE(a->is_connected());
}

TEST(MisbehavingRelay, GarbageFramesAreIgnored) {
  ScriptedServer server([](tcp::socket& s, std::atomic<bool>&) {
    Ws ws(s);
    if (!accept_ws(ws)) return;
    while (auto m = read_record(ws)) {
      boost::system::error_code ec;
      ws.text(true);
      ws.write(asio::buffer(std::string("not a record")), ec);
      ws.binary(true);
      util::Bytes junk{0xc1, 0xff, 0x00, 0x93};
      ws.write(asio::buffer(junk), ec);
      write_record(ws, RelayMessage::Ok{std::nullopt, std::nullopt});
      write_record(ws, RelayMessage::Ok{"r-999", std::nullopt});
      write_record(ws, RelayMessage::Pong{1});
      // A BLOB whose id is not its hash never reaches a subscriber as data.
      write_record(ws, RelayMessage::Blob{rid(1), rid(0xee), std::nullopt, 60, 0, {1, 2, 3}});
      write_record(ws, RelayMessage::Ok{ref_of(*m), std::nullopt});
    }
  });
  ClientOptions patient = tight();
  patient.request_timeout = 10s;
  auto a = connect(server.url(), patient);
  ASSERT_TRUE(a);
  auto stream = a->subscribe(rid(1), std::nullopt);
  ASSERT_TRUE(stream) << stream.error().to_string();
  auto e = (*stream)->next(2s);
  ASSERT_NE(as<TransportEvent::Error>(e), nullptr);
  EXPECT_EQ(as<TransportEvent::Error>(e)->error.kind, TransportError::Kind::BlobIntegrity);
  EXPECT_EQ(as<TransportEvent::Error>(e)->error.text, util::hex_encode(rid(0xee)));
  auto del = a->delete_blob(BlobId{});
  EXPECT_TRUE(del) << del.error().to_string();
  EXPECT_TRUE(a->is_connected());
}

TEST(MisbehavingRelay, OversizedMessageEndsTheConnectionAtOnce) {
  ScriptedServer server([](tcp::socket& s, std::atomic<bool>&) {
    Ws ws(s);
    if (!accept_ws(ws)) return;
    while (read_record(ws)) {
      boost::system::error_code ec;
      ws.binary(true);
      util::Bytes huge(2 << 20, 0x90);
      ws.write(asio::buffer(huge), ec);
    }
  });
  ClientOptions o = tight();
  o.request_timeout = 10s;
  auto a = connect(server.url(), o);
  ASSERT_TRUE(a);
  auto [r, took] = timed([&] { return a->send(envelope(rid(1), {1})); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TransportError::not_connected());
  EXPECT_LT(took, 8s);
  EXPECT_FALSE(a->is_connected());
}

TEST(MisbehavingRelay, StopsReadingSoWritesStall) {
  ScriptedServer server([](tcp::socket& s, std::atomic<bool>& stop) {
    Ws ws(s);
    if (!accept_ws(ws)) return;
    while (!stop) std::this_thread::sleep_for(20ms);
  });
  auto a = connect(server.url(), tight());
  ASSERT_TRUE(a);
  // Far more than the socket buffers hold, all at once.
  constexpr int N = 60;
  util::Bytes big(200'000, 7);
  std::mutex mu;
  std::condition_variable cv;
  int done = 0, timeouts = 0;
  auto start = Clock::now();
  for (int i = 0; i < N; ++i)
    a->async_send(envelope(rid(1), big), [&](TransportResult<BlobId> r) {
      std::lock_guard lock(mu);
      ++done;
      if (!r && r.error() == TransportError::timeout()) ++timeouts;
      cv.notify_all();
    });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return done == N; })) << done;
  }
  EXPECT_GT(timeouts, 0);
  EXPECT_LT(Clock::now() - start, 20s);  // bounded by the budgets, never hanging
  // A stalled write leaves a partial frame: the connection is given up.
  EXPECT_FALSE(a->is_connected());
  EXPECT_EQ(a->send(envelope(rid(1), {1})).error(), TransportError::not_connected());
}

TEST(MisbehavingRelay, FloodOfDeliveriesStaysBounded) {
  constexpr int FLOOD = 3000;
  ScriptedServer server([](tcp::socket& s, std::atomic<bool>&) {
    Ws ws(s);
    if (!accept_ws(ws)) return;
    while (auto m = read_record(ws)) {
      write_record(ws, RelayMessage::Ok{ref_of(*m), std::nullopt});
      auto* sub = std::get_if<ClientMessage::Subscribe>(&m->value);
      if (!sub || sub->routing_id != rid(1)) continue;
      auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
      for (int i = 0; i < FLOOD; ++i) {
        auto blob = *envelope(rid(1), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}).to_bytes();
        auto id = primitives::sha256(blob);
        write_record(ws, RelayMessage::Blob{rid(1), id, std::nullopt, 60, now, std::move(blob)});
      }
    }
  });
  ClientOptions o = tight();
  o.request_timeout = 10s;
  auto a = connect(server.url(), o);
  auto stream = a->subscribe(rid(1), std::nullopt);
  ASSERT_TRUE(stream);
  // The connection keeps reading while the queue is full: this answer comes after the flood.
  auto other = a->subscribe(rid(2), std::nullopt);
  ASSERT_TRUE(other) << other.error().to_string();
  int envelopes = 0;
  std::uint64_t dropped = 0;
  for (int i = 0; i < FLOOD + 10; ++i) {
    auto e = (*stream)->next(100ms);
    if (!e) break;
    if (as<TransportEvent::Envelope>(e)) ++envelopes;
    if (auto* err = as<TransportEvent::Error>(e)) {
      auto text = err->error.text;
      dropped += std::stoull(text.substr(text.find(": ") + 2));
    }
  }
  EXPECT_EQ(envelopes, static_cast<int>(DeliveryQueue::DEFAULT_CAPACITY));
  EXPECT_EQ(dropped, static_cast<std::uint64_t>(FLOOD) - DeliveryQueue::DEFAULT_CAPACITY);
}

}  // namespace
