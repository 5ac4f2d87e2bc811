#pragma once
// Bridge registration: a relay connection claims a routing id by proving
// control of the Ed25519 key whose DID routes there, and then receives every
// BRIDGE_DATA frame sent to that routing id.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "bytes/id_hash.h"
#include "mailbox/mailbox.h"
#include "transport/protocol/bridge_proof.h"
#include "transport/protocol/protocol.h"
#include "transport/protocol/transport_error.h"
#include "transport/relay/outgoing.h"

namespace qor::transport::relay {

using native::protocol::ClientMessage;
using native::protocol::Id32;

inline constexpr std::uint64_t BRIDGE_TIMESTAMP_WINDOW_SECS = 60;
inline constexpr std::size_t MAX_BRIDGE_REGISTRATIONS = 1'000;
inline constexpr std::size_t MAX_BRIDGE_REGISTRATIONS_PER_CONNECTION = 64;

struct BridgeAuthError {
  enum class Kind { InvalidSignature, RoutingIdMismatch, TimestampExpired };
  Kind kind;
  std::string text;  // InvalidSignature
  Id32 claimed{}, derived{};
  std::uint64_t registration_ts = 0, server_ts = 0;
  std::string to_string() const;
};

// The signed bytes of an unbound (63 bytes) and a bound registration.
using native::protocol::bridge_registration_message;
using native::protocol::bridge_registration_message_bound;

// Which names a relay answers to in bound proofs, and whether it still takes
// unbound (first-version) proofs, which any relay that saw one may replay
// elsewhere within the time window.
struct BridgeBinding {
  std::vector<std::string> relay_names;
  bool require_bound = false;
};

// A proof is taken as bound when `target_relay_hint` is one of the relay's
// names and the bound message verifies; otherwise, unless bound proofs are
// required, as an unbound proof.
tl::expected<void, BridgeAuthError> verify_bridge_registration(const ClientMessage::BridgeRegister& reg,
                                                               std::uint64_t now_secs,
                                                               const BridgeBinding& binding = {});

class BridgeRegistry {
 public:
  using NowFn = std::optional<std::uint64_t> (*)();  // whole seconds since the epoch; nullopt before it
  explicit BridgeRegistry(std::size_t max_registrations = MAX_BRIDGE_REGISTRATIONS, NowFn now = nullptr,
                          BridgeBinding binding = {})
      : max_registrations_(max_registrations), now_(now), binding_(std::move(binding)) {}

  // Verifies the proof and claims the routing id for the owner; returns the
  // receiving end of the new bridge channel.
  tl::expected<mailbox::Receiver<util::Bytes>, TransportError> register_bridge(
      const ClientMessage::BridgeRegister& reg, std::uint64_t owner_id, const boost::asio::any_io_executor& ex);
  std::optional<mailbox::Sender<util::Bytes>> lookup(const Id32& routing_id) const;
  void deregister(const Id32& routing_id, std::uint64_t owner_id);
  // Removes every registration of the owner; returns how many.
  std::size_t deregister_connection(std::uint64_t owner_id);

  std::size_t count_of(std::uint64_t owner_id) const;
  std::optional<std::uint64_t> owner_of(const Id32& routing_id) const;

 private:
  struct Entry {
    mailbox::Sender<util::Bytes> sender;
    std::uint64_t connection_id;
  };
  // Both under replay_mu_.
  bool proof_seen(const std::string& proof, std::uint64_t now);
  void remember_proof(std::string proof, std::uint64_t now);

  std::size_t max_registrations_;
  NowFn now_;
  BridgeBinding binding_;
  mutable std::shared_mutex routes_mu_;  // taken before counts_mu_
  std::unordered_map<Id32, Entry, util::SeededId32Hash> routes_;
  mutable std::shared_mutex counts_mu_;  // taken before replay_mu_
  std::unordered_map<std::uint64_t, std::size_t> counts_;
  // Proofs accepted within the time window, so a captured proof cannot be replayed.
  std::mutex replay_mu_;
  std::deque<std::pair<std::uint64_t, std::string>> replay_order_;
  std::map<std::string, std::uint64_t> replay_seen_;
};

// Carries every frame queued for a registration, already encoded, to the
// claiming connection's outgoing queue (waiting while it is full); when that
// connection is gone, drops the registration.
boost::asio::awaitable<void> bridge_forwarding_task(mailbox::Receiver<util::Bytes> frames, OutSender out,
                                                    std::shared_ptr<BridgeRegistry> registry, Id32 routing_id,
                                                    std::uint64_t owner_id);

}  // namespace qor::transport::relay
