#pragma once
// The reconnection coordinator: sorts the contexts of one run into offline
// tiers by the time since their last relay contact and runs the short-offline
// catch-up (five phases: relay catch-up, epoch reconciliation, event-log
// sync, sender-key re-acquisition, MLS update) over a driver that reaches the
// relays and the context actors. Everything the phases need of the outside
// world is asked of a `SyncPhaseDriver`; the coordinator itself holds no
// state beyond one run.
#include "protocol/sync/sync_error.h"

#include "bytes/bytes.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::runtime::reconnect {

using protocol::sync::SyncError;

inline constexpr std::string_view COORDINATOR_TARGET = "qor_runtime::sync::hours_offline";

enum class OfflineTier : std::uint8_t { Short = 0, Extended = 1, Long = 2 };
// "short", "extended", "long".
std::string_view tier_str(OfflineTier tier);

struct SyncPolicy {
  std::uint64_t tier_1_threshold_secs = 14'400;   // largest offline time (inclusive) of the short tier
  std::uint64_t tier_2_threshold_secs = 604'800;  // largest offline time (inclusive) of the extended tier
  std::chrono::seconds gap_timeout{30};
  std::size_t reorder_buffer_capacity = 100;
  std::size_t max_sequential_commits = 100;  // largest epoch gap caught up commit by commit
  std::chrono::seconds commit_process_timeout{5};
  std::chrono::seconds sender_key_timeout{60};
  std::chrono::seconds reconnection_dedup_window{30};
};

struct SyncOutcome {
  enum class Kind : std::uint8_t { Pending, FullyCaughtUp, FastForwarded, Reset, ContextGone, Failed };
  Kind kind = Kind::Pending;
  std::uint64_t epochs_skipped = 0;  // FastForwarded
  std::string reason;                // Failed

  static SyncOutcome caught_up() { return {Kind::FullyCaughtUp, 0, {}}; }
  static SyncOutcome fast_forwarded(std::uint64_t skipped) { return {Kind::FastForwarded, skipped, {}}; }
  static SyncOutcome reset() { return {Kind::Reset, 0, {}}; }
  static SyncOutcome failed(std::string reason) { return {Kind::Failed, 0, std::move(reason)}; }
};
// The outcome's word and whether it counts as success (the context's
// needs-reconnect flag may then be cleared).
std::pair<std::string_view, bool> outcome_str(const SyncOutcome& outcome);

// An equivocation alert surfaced while catching up.
struct SyncEvent {
  std::string context_id;
  std::string description;
};

// One blob fetched from the relays, owned by the run.
struct BufferedMessage {
  // The MLS epoch the blob was framed in, when it is an MLS message.
  std::optional<std::uint64_t> epoch;
  bool commit = false;  // an MLS commit: taking it moves the group from `epoch` to `epoch + 1`
  std::string blob_id;  // lower-case hex SHA-256 of the sealed blob (the same however it was addressed)
  std::string context_id;
  util::Bytes bytes;  // the serialised outer envelope, exactly as handed to the context
  // The epoch the group is at once it has taken this blob.
  std::optional<std::uint64_t> epoch_after() const {
    if (!epoch) return std::nullopt;
    return commit ? *epoch + 1 : *epoch;
  }
};

struct EpochCatchUpState {
  enum class Phase : std::uint8_t { InProgress, Complete, FastForward, Failed };
  std::string context_id;
  Phase phase = Phase::InProgress;
  std::uint64_t from_epoch = 0;  // FastForward
  std::uint64_t to_epoch = 0;    // FastForward
  std::string reason;            // Failed
  std::uint64_t start_epoch = 0;
  std::uint64_t target_epoch = 0;
  std::uint64_t commits_processed = 0;

  static EpochCatchUpState start(std::string context_id, std::uint64_t start_epoch, std::uint64_t target_epoch);
  // One more commit taken; Complete once start + processed reaches the target.
  void record_commit_processed();
  void transition_to_fast_forward();
};

struct ContextSyncResult {
  std::string context_id;
  std::vector<SyncEvent> events;
  SyncOutcome outcome;
  std::uint64_t epochs_caught_up = 0;
  std::uint64_t events_recovered = 0;
  bool mls_update_issued = false;
  OfflineTier tier = OfflineTier::Short;
  // Blobs handed to the context and accepted by it during the run.
  std::uint64_t blobs_delivered = 0;
};

struct SyncReport {
  std::vector<ContextSyncResult> results;
  std::uint64_t messages_drained = 0;
  std::uint64_t messages_discarded = 0;
  std::uint64_t total_duration_ms = 0;
};

template <class T>
using SyncResult = tl::expected<T, SyncError>;

// What the short-offline catch-up asks of the outside world.
class SyncPhaseDriver {
 public:
  virtual ~SyncPhaseDriver() = default;
  // Every blob stored for the context since shortly before `last_contact_secs`,
  // de-duplicated, in delivery order (see the driver); a failed fetch of any
  // place the context's blobs wait is an error, never a partial list.
  virtual boost::asio::awaitable<SyncResult<std::vector<BufferedMessage>>> relay_catch_up(
      std::string context_id, std::uint64_t last_contact_secs) = 0;
  virtual boost::asio::awaitable<SyncResult<std::optional<std::uint64_t>>> local_epoch(std::string context_id) = 0;
  // The highest epoch the fetched blobs lead to; absent when none is an MLS message.
  virtual SyncResult<std::optional<std::uint64_t>> observed_target_epoch(
      const std::vector<BufferedMessage>& messages) = 0;
  virtual boost::asio::awaitable<EpochCatchUpState> epoch_reconciliation(std::string context_id,
                                                                          std::uint64_t local_epoch,
                                                                          std::uint64_t target_epoch,
                                                                          const std::vector<BufferedMessage>& messages,
                                                                          const SyncPolicy& policy) = 0;
  // The equivocation alerts found and the number of events recovered.
  virtual boost::asio::awaitable<SyncResult<std::pair<std::vector<SyncEvent>, std::uint64_t>>> event_log_sync(
      std::string context_id) = 0;
  // Hands the context every fetched blob it has not taken yet, once.
  virtual boost::asio::awaitable<void> sender_key_reacquire(std::string context_id, const SyncPolicy& policy,
                                                            const std::vector<BufferedMessage>& messages) = 0;
  // True only once the Update commit exists and reached the relay.
  virtual boost::asio::awaitable<SyncResult<bool>> mls_update(std::string context_id) = 0;
  // Blobs the context accepted during the run so far.
  virtual std::uint64_t delivered(std::string_view context_id) const = 0;
};

class ReconnectionCoordinator {
 public:
  ReconnectionCoordinator(std::string identity_did, std::vector<std::string> context_ids, SyncPolicy policy,
                          std::map<std::string, std::uint64_t, std::less<>> last_relay_contacts)
      : identity_did_(std::move(identity_did)),
        context_ids_(std::move(context_ids)),
        policy_(policy),
        last_relay_contacts_(std::move(last_relay_contacts)) {}

  OfflineTier classify_context(std::string_view context_id, std::uint64_t now_secs) const;
  // Classification and the short tier over every context, one after
  // another; the other tiers get a placeholder result for the caller.
  boost::asio::awaitable<SyncReport> execute(SyncPhaseDriver& driver, std::uint64_t now_secs) const;
  boost::asio::awaitable<ContextSyncResult> execute_tier1(std::string context_id, SyncPhaseDriver& driver,
                                                          OfflineTier tier) const;
  static ContextSyncResult early_result(std::string context_id, OfflineTier tier, SyncOutcome outcome);

  const SyncPolicy& policy() const { return policy_; }
  const std::vector<std::string>& context_ids() const { return context_ids_; }
  std::optional<std::uint64_t> last_contact(std::string_view context_id) const;

 private:
  std::string identity_did_;
  std::vector<std::string> context_ids_;
  SyncPolicy policy_;
  std::map<std::string, std::uint64_t, std::less<>> last_relay_contacts_;
};

}  // namespace qor::runtime::reconnect
