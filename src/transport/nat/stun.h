#pragma once
// The little of STUN (RFC 5389 / RFC 8489) this system needs: one Binding
// request over UDP and the reflexive address read from XOR-MAPPED-ADDRESS or
// MAPPED-ADDRESS of the answer. The UDP socket keeps Asio behind a pimpl.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "transport/protocol/transport_error.h"

namespace qor::transport::nat {

inline constexpr std::uint32_t MAGIC_COOKIE = 0x2112A442;
inline constexpr std::size_t STUN_BUFFER_SIZE = 576;
inline constexpr std::chrono::milliseconds DEFAULT_STUN_TIMEOUT{3000};

using TransactionId = std::array<std::uint8_t, 12>;

// An IP address and port; IPv4 addresses use the first 4 bytes.
struct SocketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;

  // "1.2.3.4:5" or "[::1]:5".
  static tl::expected<SocketAddress, std::string> parse(std::string_view text);
  static SocketAddress v4(std::array<std::uint8_t, 4> a, std::uint16_t port);
  std::string to_string() const;
  bool operator==(const SocketAddress&) const = default;
};

struct BindingResponse {
  SocketAddress mapped;
  TransactionId transaction_id{};
};

TransactionId new_transaction_id();
std::array<std::uint8_t, 20> encode_binding_request(const TransactionId& id);
tl::expected<BindingResponse, TransportError> decode_binding_response(util::ByteView bytes);

// A bound UDP socket.
class UdpSocket {
 public:
  static tl::expected<UdpSocket, TransportError> bind(const SocketAddress& local);
  UdpSocket(UdpSocket&&) noexcept;
  UdpSocket& operator=(UdpSocket&&) noexcept;
  ~UdpSocket();
  SocketAddress local_address() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit UdpSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One exchange: the request is sent once; answers from other sources and for
// other transactions are skipped until the time-out.
tl::expected<SocketAddress, TransportError> stun_binding_request(
    UdpSocket& socket, const SocketAddress& server, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace qor::transport::nat
