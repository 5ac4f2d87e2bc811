#pragma once
// The relay's settings, the process-wide owner ids of its connections and the
// optional hook that keeps subscribed routing ids across restarts.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/secret_bytes.h"

namespace qor::transport::relay {

struct RelayServerConfig {
  std::chrono::milliseconds purge_interval{10'000};
  std::string bind_host = "127.0.0.1";
  std::uint16_t bind_port = 0;
  std::uint64_t max_blob_size = 262'144;
  std::uint64_t max_subscriptions_per_connection = 100;
  std::uint64_t max_connections_per_ip = 10;
  std::uint64_t max_connections = 1'000;
  std::uint64_t delivery_jitter_ms = 0;
  std::uint32_t max_blob_ttl_secs = 604'800;
  std::uint32_t max_query_limit = 1'000;
  std::uint32_t publish_rate_per_sec = 100;
  std::uint32_t subscribe_rate_per_min = 20;
  // QUERY budget per peer IP, shared by its connections: a query can return
  // up to max_query_limit blobs, so it is limited like publishing.
  std::uint32_t query_rate_per_sec = 20;
  // BRIDGE_REGISTER budget per peer IP: each one costs a signature check.
  std::uint32_t bridge_register_rate_per_sec = 5;
  // Bytes of live blobs published through the relay: in total, per peer
  // address (an IPv4 address or an IPv6 /64) and per routing id. Each blob
  // counts at least `min_stored_charge` bytes, which also bounds the number of
  // blobs the relay keeps account of.
  std::uint64_t max_stored_bytes = std::uint64_t{2} << 30;
  std::uint64_t max_stored_bytes_per_address = std::uint64_t{128} << 20;
  std::uint64_t max_stored_bytes_per_routing_id = std::uint64_t{64} << 20;
  std::uint64_t min_stored_charge = 1'024;
  std::optional<util::SecretBytes> bridge_secret;  // 32 bytes; a bearer token on every handshake
  bool bridge_enabled = false;
  // The names (for example "wss://relay.example.org") this relay answers to
  // in bridge proofs bound to a relay; with `require_bound_bridge_proofs`,
  // unbound proofs (replayable to any relay within their minute) are refused.
  std::vector<std::string> bridge_relay_names;
  bool require_bound_bridge_proofs = false;
  // A connection that has not finished its WebSocket handshake by then is closed.
  std::chrono::milliseconds handshake_timeout{10'000};
  // A connection that sends nothing for this long is closed (clients PING every 30 s).
  std::chrono::milliseconds idle_timeout{120'000};
  // A record being written that makes no progress for this long ends the
  // connection: a peer that stops reading cannot hold its queue for ever.
  std::chrono::milliseconds write_timeout{30'000};
  // Bytes queued for one connection's writer at most (answers, deliveries,
  // bridge frames). A delivery that does not fit is missed; the connection's
  // own answers wait for room.
  std::uint64_t max_outgoing_bytes = std::uint64_t{4} << 20;
};

// Takes the next owner id (process-wide, starting at 1).
std::uint64_t next_owner_id();

using RoutingId = std::array<std::uint8_t, 32>;

// Keeps the set of subscribed routing ids across restarts. Calls are blocking
// and are run off the relay's event threads.
class SubscriptionPersistence {
 public:
  virtual ~SubscriptionPersistence() = default;
  virtual tl::expected<void, std::string> persist(const RoutingId& routing_id) = 0;
  virtual tl::expected<void, std::string> remove(const RoutingId& routing_id) = 0;
  virtual tl::expected<std::vector<RoutingId>, std::string> list() = 0;
};

}  // namespace qor::transport::relay
