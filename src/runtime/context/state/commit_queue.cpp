#include "runtime/context/state/commit_queue.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/log.h"

namespace qor::runtime::context::state {
namespace {

namespace event = protocol::context::event;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint32_t inc_sat(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

}  // namespace

std::uint64_t retry_delay_secs(std::uint32_t count) {
  static constexpr std::array<std::uint64_t, 8> DELAYS{1, 2, 5, 15, 60, 120, 300, 300};
  const std::uint32_t index = count == 0 ? 0 : std::min<std::uint32_t>(count - 1, 7);
  return DELAYS[index];
}

PendingCommit new_pending_commit(util::Bytes commit_bytes, const std::array<std::uint8_t, 32>& routing_id,
                                 CommitOperation operation, std::uint64_t now, std::string error) {
  PendingCommit p;
  p.commit_bytes = std::move(commit_bytes);
  p.routing_id = routing_id;
  p.operation = std::move(operation);
  p.first_attempt_at = now;
  p.retry_count = 1;
  p.last_error = std::move(error);
  p.next_attempt_at = add_sat(now, retry_delay_secs(1));
  return p;
}

ContextEvent keep_broadcast_failure(PendingCommitQueue& queue, std::optional<CommitFaultMarker>& marker,
                                    std::string_view context_id, PendingCommit entry) {
  const std::string op_label = label(entry.operation);
  const std::string error = entry.last_error.value_or(std::string());
  if (queue.size() < MAX_PENDING_COMMITS) {
    log::warn(GOVERNANCE_HELPERS_LOG_TARGET, "MLS commit broadcast failed; enqueued for persistent retry (PR #1606 C6)",
              {{"context_id", context_id}, {"operation", op_label}, {"error", error}});
    queue.push_back(std::move(entry));
    return event::CommitBroadcastPending{op_label, error, 1};
  }
  const std::string limit = std::to_string(MAX_PENDING_COMMITS);
  marker = CommitFaultMarker{std::move(entry.operation), "pending commit queue full (" + limit + " entries)",
                             entry.first_attempt_at, 1};
  return event::CommitBroadcastFailed{op_label, "queue full (" + limit + "): " + error, 1};
}

std::vector<CommitRetryOutcome> compute_commit_retry_outcomes(const PendingCommitQueue& queue, std::uint64_t now,
                                                              const CommitSender& send) {
  std::vector<CommitRetryOutcome> out;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const PendingCommit& e = queue[i];
    if (e.next_attempt_at > now) continue;
    const std::uint64_t age = now > e.first_attempt_at ? now - e.first_attempt_at : 0;
    if (age >= MAX_COMMIT_AGE_SECS) {
      out.push_back({i, retry_outcome::GivenUp{e.operation,
                                               "max age exceeded (" + std::to_string(age) + "s >= " +
                                                   std::to_string(MAX_COMMIT_AGE_SECS) + "s)",
                                               e.retry_count}});
      continue;
    }
    auto sent = send(e.routing_id, e.commit_bytes);
    if (sent) {
      out.push_back({i, retry_outcome::Delivered{e.operation, e.retry_count}});
      continue;
    }
    const std::uint32_t n = inc_sat(e.retry_count);
    if (n >= MAX_COMMIT_ATTEMPTS) {
      out.push_back({i, retry_outcome::GivenUp{e.operation, sent.error(), n}});
    } else {
      out.push_back({i, retry_outcome::Rescheduled{e.operation, sent.error(), n, add_sat(now, retry_delay_secs(n))}});
    }
  }
  return out;
}

std::vector<ContextEvent> apply_commit_retry_outcomes(PendingCommitQueue& queue,
                                                      std::optional<CommitFaultMarker>& marker,
                                                      const std::vector<CommitRetryOutcome>& outcomes,
                                                      std::uint64_t now) {
  std::vector<ContextEvent> events;
  std::vector<std::size_t> remove;
  for (const auto& o : outcomes) {
    if (o.position >= queue.size()) continue;
    PendingCommit& entry = queue[o.position];
    if (const auto* d = std::get_if<retry_outcome::Delivered>(&o.result)) {
      events.push_back(event::CommitBroadcastSucceeded{label(d->operation), d->attempts});
      remove.push_back(o.position);
    } else if (const auto* r = std::get_if<retry_outcome::Rescheduled>(&o.result)) {
      entry.retry_count = r->retry_count;
      entry.next_attempt_at = r->next_attempt_at;
      entry.last_error = r->error;
      events.push_back(event::CommitBroadcastPending{label(r->operation), r->error, r->retry_count});
    } else {
      const auto& g = std::get<retry_outcome::GivenUp>(o.result);
      marker = CommitFaultMarker{g.operation, g.reason, now, g.attempts};
      events.push_back(event::CommitBroadcastFailed{label(g.operation), g.reason, g.attempts});
      remove.push_back(o.position);
    }
  }
  std::sort(remove.begin(), remove.end());
  remove.erase(std::unique(remove.begin(), remove.end()), remove.end());
  for (auto it = remove.rbegin(); it != remove.rend(); ++it) {
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  return events;
}

std::vector<ContextEvent> process_pending_commits(PendingCommitQueue& queue, std::optional<CommitFaultMarker>& marker,
                                                  std::uint64_t now, const CommitSender& send) {
  if (marker || queue.empty()) return {};
  const PendingCommitQueue copy = queue;
  auto outcomes = compute_commit_retry_outcomes(copy, now, send);
  return apply_commit_retry_outcomes(queue, marker, outcomes, now);
}

ContextError commit_fault_error(const CommitFaultMarker& marker) {
  return ContextError::commit_broadcast_fault(label(marker.operation), marker.reason, marker.retry_count);
}

tl::expected<void, ContextError> check_commit_fault(const std::optional<CommitFaultMarker>& marker) {
  if (marker) return tl::unexpected(commit_fault_error(*marker));
  return {};
}

tl::expected<CommitFaultMarker, ContextError> acknowledge_commit_fault(std::optional<CommitFaultMarker>& marker,
                                                                        std::string_view context_id) {
  log::info("qor_runtime::context::governance_helpers", "acknowledge_commit_fault",
            {{"context_id", context_id}});
  if (!marker) {
    return tl::unexpected(ContextError::invalid_state("context " + std::string(context_id) +
                                                      " has no commit fault to acknowledge"));
  }
  CommitFaultMarker out = std::move(*marker);
  marker.reset();
  return out;
}

}  // namespace qor::runtime::context::state
