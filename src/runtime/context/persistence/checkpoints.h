#pragma once
// Consistency checkpoints of a context's event log: building and signing
// them, deciding when one is due (50 events or 600 s since the last), and
// comparing a member's checkpoint with the local log. Equal counts with
// different roots mean members were shown different histories; the alarm is
// raised once per (sender, count, root).
//
// Checkpoints state the provider's CheckpointBasis, the count and root of the
// whole history with pruned events included, so a member that pruned and one
// that did not state the same thing at the same count.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "event_log/checkpoint.h"
#include "runtime/context/persistence/event_log_provider.h"

namespace qor::runtime::context::persistence {

using event_log::checkpoint::ConsistencyCheckpoint;
using CheckpointComparison = event_log::checkpoint::Comparison;

inline constexpr std::uint64_t CHECKPOINT_EVENT_INTERVAL = 50;
inline constexpr std::uint64_t CHECKPOINT_TIME_INTERVAL_SECS = 600;
inline constexpr std::size_t CHECKPOINT_HISTORY_MAX = 100;
inline constexpr std::size_t DIVERGENCE_MEMORY_PER_SENDER = 100;
inline constexpr std::string_view QUERIES_TARGET = "qor_runtime::context::queries_helpers";

// The checkpoint items of a context's best-effort state.
struct CheckpointState {
  std::uint64_t events_since = 0;
  std::uint64_t last_time_secs = 0;
  std::deque<ConsistencyCheckpoint> history;  // oldest first
  std::map<std::string, std::set<std::pair<std::uint64_t, Hash>>> divergences;
};

// Signs with a 32-byte seed or 64-byte libsodium Ed25519 secret key.
ConsistencyCheckpoint build_checkpoint(const std::string& context_id, std::optional<std::uint64_t> epoch,
                                       const std::string& sender_did, util::ByteView signing_key,
                                       std::uint64_t timestamp, const ContextEventLogProvider& provider);

std::optional<ConsistencyCheckpoint> create_checkpoint_if_due(CheckpointState& state, const std::string& context_id,
                                                              std::optional<std::uint64_t> epoch,
                                                              const std::string& sender_did,
                                                              util::ByteView signing_key, std::uint64_t now,
                                                              const ContextEventLogProvider& provider);
ConsistencyCheckpoint force_create_checkpoint(CheckpointState& state, const std::string& context_id,
                                              std::optional<std::uint64_t> epoch, const std::string& sender_did,
                                              util::ByteView signing_key, std::uint64_t now,
                                              const ContextEventLogProvider& provider);

struct EquivocationAlert {
  std::string context_id;
  std::string remote_sender_did;
  std::uint64_t event_count = 0;
  Hash local_merkle_root{};
  Hash remote_merkle_root{};
};

struct CompareDeps {
  std::function<bool(std::string_view did)> is_member;
  // The sender's active Ed25519 key, or nothing.
  std::function<std::optional<std::array<std::uint8_t, 32>>(std::string_view did)> resolve_active_key;
  const ContextEventLogProvider* provider = nullptr;
  // Queues the alert for the application (and the event bus).
  std::function<void(const EquivocationAlert&)> emit;
};

// Member check, key resolution and signature first (errors change nothing);
// then the comparison with the local basis.
ContextResult<CheckpointComparison> compare_remote_checkpoint(CheckpointState& state, const CompareDeps& deps,
                                                              const std::string& context_id,
                                                              const ConsistencyCheckpoint& remote);

}  // namespace qor::runtime::context::persistence
