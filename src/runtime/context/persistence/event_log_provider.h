#pragma once
// The event logs of all contexts of an instance behind one service. Every
// operation names its log by the 32-byte context id. Appends, restores and
// prunes may touch storage and block: the runtime runs them on its blocking
// pool. Implementations are safe to call from several threads at once.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "event_log/proof.h"
#include "event_log/tree.h"
#include "protocol/context/context_error.h"
#include "protocol/context/creation_error.h"
#include "protocol/governance/pruning.h"
#include "runtime/store/event_log_persistence.h"

namespace qor::runtime::context::persistence {

using ContextId = std::array<std::uint8_t, 32>;
using event_log::Event;
using event_log::EventLog;
using event_log::EventType;
using event_log::Hash;
using protocol::context::ContextError;
using protocol::context::builder::ContextCreationError;

template <class T>
using ContextResult = tl::expected<T, ContextError>;
template <class T>
using CreationResult = tl::expected<T, ContextCreationError>;

// 64 lower-case hex digits.
std::string hex_id(const ContextId& id);

// What a consistency checkpoint states about a log: the number of events and
// the root of the whole history, events pruned away included, so that members
// that pruned at different points still state the same thing.
struct CheckpointBasis {
  std::uint64_t event_count = 0;
  Hash root{};
  bool operator==(const CheckpointBasis&) const = default;
};

class ContextEventLogProvider {
 public:
  virtual ~ContextEventLogProvider() = default;

  // Starts an empty log, replacing any held for the context.
  virtual CreationResult<void> init_event_log(const ContextId& id) = 0;
  // Appends at the end of the chain; sequence, previous hash and the (empty)
  // signature are filled in here.
  virtual CreationResult<void> append_event(const ContextId& id, EventType type, std::string actor_did,
                                            util::Bytes payload, std::uint64_t timestamp) = 0;
  virtual CreationResult<void> destroy_event_log(const ContextId& id) = 0;

  ContextResult<void> append_context_event(const ContextId& id, EventType type, std::string actor_did,
                                           std::uint64_t timestamp);
  ContextResult<void> append_context_event_with_payload(const ContextId& id, EventType type, std::string actor_did,
                                                        util::Bytes payload, std::uint64_t timestamp);
  ContextResult<void> append_membership_change_leaf(const ContextId& id, EventType type, std::string actor_did,
                                                    std::string subject_did, std::string role_name,
                                                    std::uint64_t timestamp);
  ContextResult<void> append_role_assigned_leaf(const ContextId& id, std::string actor_did, std::string subject_did,
                                                std::string role_name, std::uint64_t timestamp);

  // A copy of the log's events; nothing when no log is held.
  virtual std::optional<std::vector<Event>> event_log_entries(const ContextId& id) const = 0;
  // A MessagePack array of the events with named fields.
  virtual ContextResult<util::Bytes> export_event_log_data(const ContextId& id) const = 0;
  virtual ContextResult<void> import_event_log_data(const ContextId& id, util::Bytes data) = 0;
  // Where a pruned log's numbering starts (what an export carries beside the
  // bytes); nothing for a log that never pruned, or none held.
  virtual std::optional<store::LogBase> event_log_base(const ContextId&) const { return std::nullopt; }
  // Imports a log together with the prune record it was exported with. The
  // default takes only a log that never pruned.
  virtual ContextResult<void> import_event_log_with_base(const ContextId& id, util::Bytes data,
                                                         const store::LogBase& base);
  virtual ContextResult<Hash> event_log_merkle_root(const ContextId& id) const = 0;
  // Reloads the log from storage; fails (leaving what is held) when the
  // stored log cannot be read whole.
  virtual CreationResult<void> restore_event_log(const ContextId& id) = 0;
  // Events removed from the front, never beyond `checkpoint_event_count`;
  // nothing when no log is held.
  virtual std::optional<std::uint64_t> prune_before_checkpoint(
      const ContextId& id, std::uint64_t checkpoint_event_count,
      const protocol::context::governance::PruningPolicy& policy) = 0;
  virtual ContextResult<event_log::proof::InclusionProof> prove_event_inclusion(const ContextId& id,
                                                                                std::uint64_t index) const = 0;
  virtual ContextResult<event_log::proof::ConsistencyProof> prove_event_consistency(
      const ContextId& id, std::uint64_t old_size) const = 0;
  // The whole history's count and root; by default the log's own (a log
  // that never prunes).
  virtual std::optional<CheckpointBasis> checkpoint_basis(const ContextId& id) const;

  // A standalone log rebuilt from the entries, the chain checked again.
  ContextResult<EventLog> rebuild_event_log_for_proof(const ContextId& id) const;
};

}  // namespace qor::runtime::context::persistence
