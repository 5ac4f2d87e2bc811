#pragma once
// The rules by which the pending-commit queue and the commit-fault marker of a
// context evolve. The actor owns both; these functions change them in place
// and return the context events to emit, so that the actor's governance
// execution, leave and recovery paths and the retry pass all share one
// implementation. Times are Unix seconds from the context's clock.
//
// - A failed broadcast becomes a queue entry (retry_count 1, next attempt one
//   second later), or, when 50 entries are already queued, the fault marker.
// - A retry pass treats the due entries in queue order: one at least 3600 s
//   old is given up unsent; otherwise it is resent, and a failure either
//   reschedules it (waits 1, 2, 5, 15, 60, 120, 300, 300... s by attempt
//   count) or, at the 21st attempt, gives it up.
// - Giving up sets the marker (replacing any earlier one). While a marker is
//   set, sends, governance execution and leaving fail with QOR-CTX-2120, and
//   the retry pass does nothing until the fault is acknowledged.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/context/context_error.h"
#include "protocol/context/context_event.h"
#include "runtime/context/state/pending_commit.h"

namespace qor::runtime::context::state {

inline constexpr std::size_t MAX_PENDING_COMMITS = 50;
inline constexpr std::uint32_t MAX_COMMIT_ATTEMPTS = 21;
inline constexpr std::uint64_t MAX_COMMIT_AGE_SECS = 3600;
inline constexpr std::string_view GOVERNANCE_HELPERS_LOG_TARGET = "qor_runtime::context::governance_helpers";

using PendingCommitQueue = std::deque<PendingCommit>;
using protocol::context::ContextError;
using protocol::context::ContextEvent;

// Seconds to wait after the attempt that brought the count to `count` (>= 1).
std::uint64_t retry_delay_secs(std::uint32_t count);

// The queue entry for a commit whose first broadcast just failed with `error`.
PendingCommit new_pending_commit(util::Bytes commit_bytes, const std::array<std::uint8_t, 32>& routing_id,
                                 CommitOperation operation, std::uint64_t now, std::string error);

// Keeps a failed first broadcast: appends it to the queue, or sets the marker
// when the queue is full (the entry's bytes are then dropped). Returns the
// event to emit; logs a warning for a queued entry.
ContextEvent keep_broadcast_failure(PendingCommitQueue& queue, std::optional<CommitFaultMarker>& marker,
                                    std::string_view context_id, PendingCommit entry);

namespace retry_outcome {
struct Delivered {
  CommitOperation operation;
  std::uint32_t attempts = 0;
  friend bool operator==(const Delivered&, const Delivered&) = default;
};
struct Rescheduled {
  CommitOperation operation;
  std::string error;
  std::uint32_t retry_count = 0;
  std::uint64_t next_attempt_at = 0;
  friend bool operator==(const Rescheduled&, const Rescheduled&) = default;
};
struct GivenUp {
  CommitOperation operation;
  std::string reason;
  std::uint32_t attempts = 0;
  friend bool operator==(const GivenUp&, const GivenUp&) = default;
};
}  // namespace retry_outcome

struct CommitRetryOutcome {
  std::size_t position = 0;  // in the queue copy the pass worked on
  std::variant<retry_outcome::Delivered, retry_outcome::Rescheduled, retry_outcome::GivenUp> result;
  friend bool operator==(const CommitRetryOutcome&, const CommitRetryOutcome&) = default;
};

// Sends one commit; the error's text on failure.
using CommitSender =
    std::function<tl::expected<void, std::string>(const std::array<std::uint8_t, 32>& routing_id,
                                                   const util::Bytes& commit_bytes)>;

// One retry pass over a copy of the queue at `now`: what happened to each due
// entry, in queue order. Entries not yet due get no outcome.
std::vector<CommitRetryOutcome> compute_commit_retry_outcomes(const PendingCommitQueue& queue, std::uint64_t now,
                                                              const CommitSender& send);

// Applies a pass's outcomes to the live queue; outcomes whose position is no
// longer in the queue are ignored. A given-up entry sets the marker with
// failed_at = now. Delivered and given-up entries are removed afterwards, the
// rest keep their order. Returns the events in outcome order.
std::vector<ContextEvent> apply_commit_retry_outcomes(PendingCommitQueue& queue,
                                                      std::optional<CommitFaultMarker>& marker,
                                                      const std::vector<CommitRetryOutcome>& outcomes,
                                                      std::uint64_t now);

// The whole retry pass: nothing while a marker is set or the queue is empty.
std::vector<ContextEvent> process_pending_commits(PendingCommitQueue& queue, std::optional<CommitFaultMarker>& marker,
                                                  std::uint64_t now, const CommitSender& send);

// The QOR-CTX-2120 refusal while a marker is set.
ContextError commit_fault_error(const CommitFaultMarker& marker);
tl::expected<void, ContextError> check_commit_fault(const std::optional<CommitFaultMarker>& marker);

// Takes the marker out and returns it; the queue is not touched. Without a
// marker: "invalid state: context {id} has no commit fault to acknowledge".
tl::expected<CommitFaultMarker, ContextError> acknowledge_commit_fault(std::optional<CommitFaultMarker>& marker,
                                                                        std::string_view context_id);

}  // namespace qor::runtime::context::state
