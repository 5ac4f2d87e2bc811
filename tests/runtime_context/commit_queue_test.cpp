#include "runtime/context/state/commit_queue.h"

#include <gtest/gtest.h>

namespace qor::runtime::context::state {
namespace {

namespace op = commit_operation;
namespace ev = protocol::context::event;

const std::array<std::uint8_t, 32> RID = [] {
  std::array<std::uint8_t, 32> r{};
  r.fill(3);
  return r;
}();

PendingCommit entry(std::uint64_t t, std::string did = "did:dht:a") {
  return new_pending_commit({1, 2}, RID, op::AddMember{std::move(did)}, t, "relay down");
}

CommitSender failing(std::string text, int* calls = nullptr) {
  return [text, calls](const auto&, const auto&) -> tl::expected<void, std::string> {
    if (calls) ++*calls;
    return tl::unexpected(text);
  };
}
CommitSender succeeding(int* calls = nullptr) {
  return [calls](const auto&, const auto&) -> tl::expected<void, std::string> {
    if (calls) ++*calls;
    return {};
  };
}

TEST(CommitQueue, NewEntryAndBackoffTable) {
  auto e = entry(1000);
  EXPECT_EQ(e.retry_count, 1u);
  EXPECT_EQ(e.next_attempt_at, 1001u);
  EXPECT_EQ(e.last_error, "relay down");
  EXPECT_EQ(entry(UINT64_MAX).next_attempt_at, UINT64_MAX);
  const std::uint64_t want[] = {1, 2, 5, 15, 60, 120, 300, 300, 300, 300};
  for (std::uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(retry_delay_secs(n), want[n - 1]) << n;
}

TEST(CommitQueue, KeepFailureQueuesUntilFull) {
  PendingCommitQueue q;
  std::optional<CommitFaultMarker> marker;
  for (int i = 0; i < 49; ++i) keep_broadcast_failure(q, marker, "ctx", entry(10));
  auto ev49 = keep_broadcast_failure(q, marker, "ctx", entry(10));
  EXPECT_EQ(q.size(), 50u);
  EXPECT_FALSE(marker);
  EXPECT_EQ(std::get<ev::CommitBroadcastPending>(ev49).attempt, 1u);
  EXPECT_EQ(std::get<ev::CommitBroadcastPending>(ev49).operation, "AddMember");

  marker = CommitFaultMarker{op::RecoveryAdvanceEpoch{}, "older", 1, 1};
  auto full = keep_broadcast_failure(q, marker, "ctx", new_pending_commit({1}, RID, op::LeaveContext{"d"}, 77, "E"));
  EXPECT_EQ(q.size(), 50u);
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, (CommitFaultMarker{op::LeaveContext{"d"}, "pending commit queue full (50 entries)", 77, 1}));
  const auto& failed = std::get<ev::CommitBroadcastFailed>(full);
  EXPECT_EQ(failed.reason, "queue full (50): E");
  EXPECT_EQ(failed.attempts, 1u);
  EXPECT_EQ(failed.operation, "LeaveContext");
}

TEST(CommitQueue, RetriesFollowBackoffUntilTheAgeLimit) {
  PendingCommitQueue q{entry(0)};
  std::optional<CommitFaultMarker> marker;
  std::uint64_t now = q.front().next_attempt_at;
  std::vector<std::uint64_t> waits;
  while (!q.empty()) {
    auto events = process_pending_commits(q, marker, now, failing("still down"));
    ASSERT_EQ(events.size(), 1u);
    if (q.empty()) break;
    waits.push_back(q.front().next_attempt_at - now);
    EXPECT_EQ(std::get<ev::CommitBroadcastPending>(events[0]).attempt, q.front().retry_count);
    EXPECT_EQ(q.front().last_error, "still down");
    // Not yet due: untouched.
    auto before = q;
    EXPECT_TRUE(process_pending_commits(q, marker, q.front().next_attempt_at - 1, failing("x")).empty());
    EXPECT_EQ(q, before);
    now = q.front().next_attempt_at;
  }
  // The hour runs out before the 21st attempt: given up unsent at 3803 s.
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{2, 5, 15, 60, 120, 300, 300, 300, 300, 300, 300, 300, 300, 300, 300,
                                               300, 300}));
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, (CommitFaultMarker{op::AddMember{"did:dht:a"}, "max age exceeded (3803s >= 3600s)", 3803, 18}));
}

TEST(CommitQueue, TwentyFirstFailedAttemptGivesUp) {
  for (std::uint32_t count : {19u, 20u}) {
    PendingCommitQueue q{entry(100)};
    q.front().retry_count = count;
    std::optional<CommitFaultMarker> marker;
    auto events = process_pending_commits(q, marker, 200, failing("refused"));
    ASSERT_EQ(events.size(), 1u);
    if (count == 19) {
      ASSERT_EQ(q.size(), 1u);
      EXPECT_EQ(q.front().retry_count, 20u);
      EXPECT_EQ(q.front().next_attempt_at, 500u);
      EXPECT_FALSE(marker);
    } else {
      EXPECT_TRUE(q.empty());
      EXPECT_EQ(*marker, (CommitFaultMarker{op::AddMember{"did:dht:a"}, "refused", 200, 21}));
      const auto& failed = std::get<ev::CommitBroadcastFailed>(events[0]);
      EXPECT_EQ(failed.attempts, 21u);
      EXPECT_EQ(failed.reason, "refused");
    }
  }
}

TEST(CommitQueue, AgeLimitGivesUpUnsent) {
  for (std::uint64_t age : {3599ull, 3600ull}) {
    PendingCommitQueue q{entry(1000)};
    std::optional<CommitFaultMarker> marker;
    int sends = 0;
    auto events = process_pending_commits(q, marker, 1000 + age, succeeding(&sends));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(q.empty());
    if (age == 3599) {
      EXPECT_EQ(sends, 1);
      EXPECT_EQ(std::get<ev::CommitBroadcastSucceeded>(events[0]).attempts, 1u);
      EXPECT_FALSE(marker);
    } else {
      EXPECT_EQ(sends, 0);
      ASSERT_TRUE(marker);
      EXPECT_EQ(marker->reason, "max age exceeded (3600s >= 3600s)");
      EXPECT_EQ(marker->retry_count, 1u);
    }
  }
}

TEST(CommitQueue, TwoGivenUpInOnePassLastWins) {
  PendingCommitQueue q{entry(0, "did:dht:first"), entry(5000, "did:dht:live"), entry(0, "did:dht:second")};
  q[1].next_attempt_at = 9000;  // not due
  std::optional<CommitFaultMarker> marker;
  auto events = process_pending_commits(q, marker, 5000, succeeding());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ev::CommitBroadcastFailed>(events[0]));
  EXPECT_TRUE(std::holds_alternative<ev::CommitBroadcastFailed>(events[1]));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].operation, CommitOperation(op::AddMember{"did:dht:live"}));
  EXPECT_EQ(marker->operation, CommitOperation(op::AddMember{"did:dht:second"}));
}

TEST(CommitQueue, OutcomesBeyondTheLiveQueueAreIgnored) {
  PendingCommitQueue q{entry(0)};
  std::optional<CommitFaultMarker> marker;
  std::vector<CommitRetryOutcome> outcomes{{5, retry_outcome::Delivered{op::RecoveryAdvanceEpoch{}, 1}}};
  EXPECT_TRUE(apply_commit_retry_outcomes(q, marker, outcomes, 10).empty());
  EXPECT_EQ(q.size(), 1u);
}

TEST(CommitQueue, FaultBlocksUntilAcknowledged) {
  PendingCommitQueue q{entry(0)};
  std::optional<CommitFaultMarker> marker = CommitFaultMarker{op::ResetMember{"d", true}, "gone", 5, 21};
  EXPECT_EQ(check_commit_fault(marker).error().to_string(),
            "QOR-CTX-2120: commit broadcast fault for operation ResetMemberRemove: gone (21 attempts)");
  int sends = 0;
  EXPECT_TRUE(process_pending_commits(q, marker, 100, succeeding(&sends)).empty());
  EXPECT_EQ(sends, 0);
  EXPECT_EQ(q.size(), 1u);
  auto acked = acknowledge_commit_fault(marker, "abc");
  ASSERT_TRUE(acked);
  EXPECT_EQ(acked->reason, "gone");
  EXPECT_TRUE(check_commit_fault(marker));
  EXPECT_EQ(acknowledge_commit_fault(marker, "abc").error().to_string(),
            "invalid state: context abc has no commit fault to acknowledge");
  process_pending_commits(q, marker, 100, succeeding(&sends));
  EXPECT_EQ(sends, 1);
  EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace qor::runtime::context::state
