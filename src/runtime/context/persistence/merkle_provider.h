#pragma once
// The system's event-log provider: one in-memory Merkle log per context under
// one lock (held only for map and tree work, never across storage calls),
// mirrored to storage through an optional EventLogPersistence.
//
// Mirroring is best-effort for appends, initialisation, destroy and prune: a
// storage failure is logged, kept as the context's mirror error and the
// context is marked for a full rewrite, which its next mirrored operation
// performs, so a missed entry never stays a hole. Restore fails closed: a log
// that cannot be read whole (an unreadable entry, a gap, a broken chain, a
// base that does not match its entries) is an error, never an empty log.
// Import persists before it installs and reports a failed write.
//
// A prune renumbers the events it keeps. The provider keeps the frontier of
// what it let go (LogBase, persisted beside the entries) so checkpoints go on
// stating the count and root of the whole history.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "clock/clock.h"
#include "runtime/context/persistence/event_log_provider.h"
#include "runtime/store/event_log_persistence.h"

namespace qor::runtime::context::persistence {

inline constexpr std::string_view EVENT_LOG_TARGET = "qor_runtime::context::providers::event_log";

class MerkleEventLogProvider final : public ContextEventLogProvider {
 public:
  // Memory only.
  MerkleEventLogProvider();
  // `clock` drives the age rule of pruning (the system clock when none).
  explicit MerkleEventLogProvider(std::shared_ptr<store::EventLogPersistence> persistence,
                                  std::shared_ptr<const clock::Clock> clock = nullptr);

  CreationResult<void> init_event_log(const ContextId& id) override;
  CreationResult<void> append_event(const ContextId& id, EventType type, std::string actor_did, util::Bytes payload,
                                    std::uint64_t timestamp) override;
  CreationResult<void> destroy_event_log(const ContextId& id) override;
  std::optional<std::vector<Event>> event_log_entries(const ContextId& id) const override;
  ContextResult<util::Bytes> export_event_log_data(const ContextId& id) const override;
  ContextResult<void> import_event_log_data(const ContextId& id, util::Bytes data) override;
  std::optional<store::LogBase> event_log_base(const ContextId& id) const override;
  // The base must fit the entries as a restore requires (frontier of the
  // pruned count, first kept leaf); it is persisted with them.
  ContextResult<void> import_event_log_with_base(const ContextId& id, util::Bytes data,
                                                 const store::LogBase& base) override;
  ContextResult<Hash> event_log_merkle_root(const ContextId& id) const override;
  CreationResult<void> restore_event_log(const ContextId& id) override;
  std::optional<std::uint64_t> prune_before_checkpoint(
      const ContextId& id, std::uint64_t checkpoint_event_count,
      const protocol::context::governance::PruningPolicy& policy) override;
  ContextResult<event_log::proof::InclusionProof> prove_event_inclusion(const ContextId& id,
                                                                        std::uint64_t index) const override;
  ContextResult<event_log::proof::ConsistencyProof> prove_event_consistency(const ContextId& id,
                                                                            std::uint64_t old_size) const override;
  std::optional<CheckpointBasis> checkpoint_basis(const ContextId& id) const override;

  // The last failure to mirror the context's log, until a full rewrite succeeds.
  std::optional<store::StoreError> mirror_error(const ContextId& id) const;

 private:
  struct Held {
    EventLog log;
    store::LogBase base;
    bool needs_rewrite = false;
    std::optional<store::StoreError> mirror_error;
  };
  struct IdHash {
    std::size_t operator()(const ContextId& id) const noexcept;
  };

  // Writes after an append (one entry, or the whole log when marked) and
  // records the outcome; called without the lock.
  void mirror_append(const ContextId& id, std::uint64_t seq, const Event& event);
  // Writes the whole log and its base; records the outcome.
  void mirror_all(const ContextId& id, const std::vector<Event>& events, const store::LogBase& base,
                  std::string_view failure_message);
  void record_mirror(const ContextId& id, std::optional<store::StoreError> error, bool full);

  std::shared_ptr<store::EventLogPersistence> persistence_;
  std::shared_ptr<const clock::Clock> clock_;
  mutable std::mutex mu_;
  std::unordered_map<ContextId, Held, IdHash> logs_;
};

// The frontier arithmetic behind LogBase: the roots of the perfect subtrees
// of `size` leaves, largest first (RFC 6962 shape).
struct Frontier {
  std::uint64_t size = 0;
  std::vector<Hash> nodes;
  void push(const Hash& leaf);
  Hash root() const;
};

// The leaf hashes the whole history gives the held events, which a prune of
// `base.pruned` events renumbered from 0.
std::vector<Hash> absolute_leaves(const std::vector<Event>& events, const store::LogBase& base);

}  // namespace qor::runtime::context::persistence
