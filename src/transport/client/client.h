#pragma once
// One participant's WebSocket connection to one relay: the opening (ws:// or
// wss:// with the platform's trusted roots, an optional bearer secret, a
// bounded connect time), requests matched to answers by their ref, the
// reader that routes answers and deliveries, and the keepalive PING.
//
// Copies share the connection; when the last copy goes the connection closes
// and its tasks end. Asio stays inside client_impl.h.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bytes/secret_bytes.h"
#include "transport/client/subscription.h"
#include "transport/client/traits.h"
#include "transport/protocol/protocol.h"

namespace qor::transport::native {

using protocol::ClientMessage;
using protocol::RelayMessage;

struct ClientOptions {
  // Name resolution, TCP connect, TLS and the WebSocket handshake together.
  std::chrono::milliseconds connect_timeout{10'000};
  // Budget of one request: its write, then the wait for its answer.
  std::chrono::milliseconds request_timeout{30'000};
  std::chrono::milliseconds keepalive_interval{30'000};
  std::size_t max_subscriptions = 10'000;
  std::size_t seen_capacity = 10'000;
  // Plain ws:// to a host other than loopback; set only by callers whose URL
  // rule allowed it.
  bool allow_plaintext_remote = false;
};

inline constexpr std::uint64_t MAX_STORED_AT_SKEW_SECS = 60;

class ClientImpl;

class NativeRelayClient {
 public:
  using ConnectCallback = std::function<void(TransportResult<NativeRelayClient>)>;
  using AnswerCallback = std::function<void(TransportResult<RelayMessage>)>;

  // Opens the connection; the callback runs on the client's runtime thread.
  static void async_connect_with_bearer(std::string url, std::optional<util::SecretBytes> bearer_token,
                                        ClientOptions options, ConnectCallback done);
  // Blocking form; never call it from a runtime thread.
  static TransportResult<NativeRelayClient> connect_with_bearer(std::string url,
                                                                std::optional<util::SecretBytes> bearer_token = {},
                                                                ClientOptions options = {});

  void async_send_request(ClientMessage message, AnswerCallback done) const;
  TransportResult<RelayMessage> send_request(ClientMessage message) const;

  const std::string& url() const;
  bool is_connected() const;
  const ClientOptions& options() const;
  TransportSubscriptionMap<SubscriptionState>& subscriptions() const;
  // Called on every record or frame read from the relay.
  void set_receipt_observer(std::function<void()> observer) const;
  // The number the next request's ref will carry.
  std::uint64_t next_ref_id() const;
  // Closes the connection now (copies see it as disconnected).
  void close() const;

  // For the adapter and tests.
  std::shared_ptr<ClientImpl> impl() const;

 private:
  struct Owner;
  explicit NativeRelayClient(std::shared_ptr<Owner> owner);
  std::shared_ptr<Owner> owner_;
};

// Replaces the ref of every record kind that has one; ACK and PING are left alone.
void assign_ref_id(ClientMessage& message, const std::string& ref);

// SHA-256 of a DER certificate; no pin is configured anywhere.
std::array<std::uint8_t, 32> certificate_fingerprint(util::ByteView der);

}  // namespace qor::transport::native
