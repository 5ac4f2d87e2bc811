#include "transport/nat/stun.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <charconv>
#include <cstdio>

#include "common/log.h"
#include "primitives/primitives.h"

namespace qor::transport::nat {
namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {
constexpr std::string_view STUN_TARGET = "qor_transport::nat";

TransportError proto(std::string text) { return TransportError::protocol(std::move(text)); }

std::uint16_t be16(util::ByteView b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

std::string hex_digits(unsigned value, int width) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%0*x", width, value);
  return buf;
}

udp::endpoint to_endpoint(const SocketAddress& a) {
  if (a.v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(a.address.begin(), a.address.end(), b.begin());
    return {asio::ip::address_v6(b), a.port};
  }
  asio::ip::address_v4::bytes_type b;
  std::copy(a.address.begin(), a.address.begin() + 4, b.begin());
  return {asio::ip::address_v4(b), a.port};
}

SocketAddress from_endpoint(const udp::endpoint& e) {
  SocketAddress a;
  a.port = e.port();
  auto addr = e.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  if (addr.is_v6()) {
    a.v6 = true;
    auto b = addr.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), a.address.begin());
  } else {
    auto b = addr.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), a.address.begin());
  }
  return a;
}

// The address of a MAPPED-ADDRESS or XOR-MAPPED-ADDRESS value.
tl::expected<SocketAddress, TransportError> read_address(util::ByteView v, bool xored, const TransactionId& tid) {
  const std::string name = xored ? "XOR-MAPPED-ADDRESS" : "MAPPED-ADDRESS";
  if (v.size() < 8) return tl::unexpected(proto(name + " attribute too short"));
  std::uint8_t family = v[1];
  SocketAddress a;
  a.port = be16(v, 2);
  if (xored) a.port ^= static_cast<std::uint16_t>(MAGIC_COOKIE >> 16);
  std::array<std::uint8_t, 16> mask{};
  mask[0] = MAGIC_COOKIE >> 24;
  mask[1] = (MAGIC_COOKIE >> 16) & 0xff;
  mask[2] = (MAGIC_COOKIE >> 8) & 0xff;
  mask[3] = MAGIC_COOKIE & 0xff;
  std::copy(tid.begin(), tid.end(), mask.begin() + 4);
  if (family == 0x01) {
    for (int i = 0; i < 4; ++i) a.address[i] = v[4 + i] ^ (xored ? mask[i] : 0);
    return a;
  }
  if (family == 0x02) {
    if (v.size() < 20) return tl::unexpected(proto(name + " IPv6 attribute too short"));
    a.v6 = true;
    for (int i = 0; i < 16; ++i) a.address[i] = v[4 + i] ^ (xored ? mask[i] : 0);
    return a;
  }
  return tl::unexpected(proto("unknown address family in " + name + ": 0x" + hex_digits(family, 2)));
}
}  // namespace

tl::expected<SocketAddress, std::string> SocketAddress::parse(std::string_view text) {
  std::string_view host, port;
  if (text.starts_with("[")) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return tl::unexpected(std::string("expected [address]:port"));
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return tl::unexpected(std::string("expected address:port"));
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || p != port.data() + port.size() || port.empty() || value > 65535)
    return tl::unexpected("invalid port: " + std::string(port));
  boost::system::error_code aec;
  auto addr = asio::ip::make_address(std::string(host), aec);
  if (aec) return tl::unexpected("invalid IP address: " + std::string(host));
  return from_endpoint(udp::endpoint(addr, static_cast<std::uint16_t>(value)));
}

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  SocketAddress s;
  std::copy(a.begin(), a.end(), s.address.begin());
  s.port = port;
  return s;
}

std::string SocketAddress::to_string() const {
  auto e = to_endpoint(*this);
  return v6 ? "[" + e.address().to_string() + "]:" + std::to_string(port)
            : e.address().to_string() + ":" + std::to_string(port);
}

TransactionId new_transaction_id() {
  TransactionId id{};
  auto r = primitives::random_bytes(id.size());
  std::copy(r.begin(), r.end(), id.begin());
  return id;
}

std::array<std::uint8_t, 20> encode_binding_request(const TransactionId& id) {
  std::array<std::uint8_t, 20> out{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), out.begin() + 8);
  return out;
}

tl::expected<BindingResponse, TransportError> decode_binding_response(util::ByteView b) {
  if (b.size() < 20) return tl::unexpected(proto("STUN response too short"));
  std::uint16_t type = be16(b, 0);
  if (type != 0x0101)
    return tl::unexpected(proto("expected STUN Binding Response (0x0101), got 0x" + hex_digits(type, 4)));
  std::uint32_t cookie = static_cast<std::uint32_t>(b[4]) << 24 | static_cast<std::uint32_t>(b[5]) << 16 |
                         static_cast<std::uint32_t>(b[6]) << 8 | b[7];
  if (cookie != MAGIC_COOKIE) return tl::unexpected(proto("STUN magic cookie mismatch"));
  std::size_t declared = be16(b, 2);
  if (b.size() < 20 + declared)
    return tl::unexpected(proto("STUN response truncated (declared length exceeds buffer)"));
  BindingResponse r;
  std::copy(b.begin() + 8, b.begin() + 20, r.transaction_id.begin());
  const std::string none = "STUN Binding Response contains no XOR-MAPPED-ADDRESS or MAPPED-ADDRESS";
  if (declared <= 3) return tl::unexpected(proto(none));
  std::optional<SocketAddress> xor_mapped, mapped;
  std::size_t end = 20 + declared, at = 20;
  while (at + 4 <= end) {
    std::uint16_t attr = be16(b, at);
    std::size_t len = be16(b, at + 2);
    if (at + 4 + len > end) break;
    util::ByteView value = b.subspan(at + 4, len);
    if (attr == 0x0020) {
      auto a = read_address(value, true, r.transaction_id);
      if (!a) return tl::unexpected(a.error());
      xor_mapped = *a;
    } else if (attr == 0x0001 && !xor_mapped) {
      auto a = read_address(value, false, r.transaction_id);
      if (!a) return tl::unexpected(a.error());
      mapped = *a;
    }
    at += 4 + ((len + 3) & ~std::size_t{3});
  }
  if (xor_mapped)
    r.mapped = *xor_mapped;
  else if (mapped)
    r.mapped = *mapped;
  else
    return tl::unexpected(proto(none));
  return r;
}

struct UdpSocket::Impl {
  asio::io_context io;
  udp::socket socket{io};
};

UdpSocket::UdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpSocket::UdpSocket(UdpSocket&&) noexcept = default;
UdpSocket& UdpSocket::operator=(UdpSocket&&) noexcept = default;
UdpSocket::~UdpSocket() = default;

tl::expected<UdpSocket, TransportError> UdpSocket::bind(const SocketAddress& local) {
  auto impl = std::make_unique<Impl>();
  auto ep = to_endpoint(local);
  boost::system::error_code ec;
  impl->socket.open(ep.protocol(), ec);
  if (!ec) impl->socket.bind(ep, ec);
  if (ec) return tl::unexpected(TransportError::connection_failed("UDP bind " + local.to_string() + ": " + ec.message()));
  return UdpSocket(std::move(impl));
}

SocketAddress UdpSocket::local_address() const {
  boost::system::error_code ec;
  return from_endpoint(impl_->socket.local_endpoint(ec));
}

tl::expected<SocketAddress, TransportError> stun_binding_request(UdpSocket& socket, const SocketAddress& server,
                                                                 std::optional<std::chrono::milliseconds> timeout) {
  auto& s = socket.impl();
  auto tid = new_transaction_id();
  auto request = encode_binding_request(tid);
  auto target = to_endpoint(server);
  boost::system::error_code ec;
  s.socket.send_to(asio::buffer(request), target, 0, ec);
  if (ec) return tl::unexpected(TransportError::send_failed("STUN send to " + server.to_string() + ": " + ec.message()));
  auto deadline = std::chrono::steady_clock::now() + timeout.value_or(DEFAULT_STUN_TIMEOUT);
  std::array<std::uint8_t, STUN_BUFFER_SIZE> buffer{};
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return tl::unexpected(TransportError::timeout());
    udp::endpoint from;
    std::size_t n = 0;
    bool done = false;
    boost::system::error_code rec;
    s.socket.async_receive_from(asio::buffer(buffer), from, [&](boost::system::error_code e, std::size_t got) {
      done = true;
      rec = e;
      n = got;
    });
    s.io.restart();
    s.io.run_for(left);
    if (!done) {
      s.socket.cancel(ec);
      s.io.restart();
      s.io.run();
      return tl::unexpected(TransportError::timeout());
    }
    if (rec)
      return tl::unexpected(
          TransportError::connection_failed("STUN recv from " + server.to_string() + ": " + rec.message()));
    auto source = from_endpoint(from);
    if (source != server) {
      log::debug(STUN_TARGET, "ignoring STUN response from unexpected source",
                 {{"expected", server.to_string()}, {"got", source.to_string()}});
      continue;
    }
    auto decoded = decode_binding_response(util::ByteView(buffer.data(), n));
    if (!decoded) return tl::unexpected(decoded.error());
    if (decoded->transaction_id != tid) {
      log::debug(STUN_TARGET, "ignoring STUN response with mismatched transaction ID");
      continue;
    }
    return decoded->mapped;
  }
}

}  // namespace qor::transport::nat
