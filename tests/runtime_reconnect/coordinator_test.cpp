// Sorting contexts into offline tiers by the time since their last relay contact.
#include "runtime/reconnect/coordinator.h"

#include <gtest/gtest.h>

#include <limits>

namespace qor::runtime::reconnect {
namespace {

TEST(ReconnectionCoordinator, ClassifiesByTimeOffline) {
  const std::uint64_t now = 2'000'000;
  const std::string id(64, 'c');
  struct Case {
    const char* name;
    std::optional<std::uint64_t> offline;  // none: no known last contact
    std::string lookup;                    // the id asked for
    OfflineTier tier;
  } cases[] = {
      {"just now", 0, id, OfflineTier::Short},
      {"4 hours", 14'400, id, OfflineTier::Short},
      {"4 hours and a second", 14'401, id, OfflineTier::Extended},
      {"7 days", 604'800, id, OfflineTier::Extended},
      {"7 days and a second", 604'801, id, OfflineTier::Long},
      {"no known contact", std::nullopt, id, OfflineTier::Short},
      {"other letter case", 604'801, std::string(64, 'C'), OfflineTier::Short},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::uint64_t, std::less<>> contacts;
    if (c.offline) contacts[id] = now - *c.offline;
    ReconnectionCoordinator coordinator("did:dht:zme", {id}, SyncPolicy{}, contacts);
    EXPECT_EQ(coordinator.classify_context(c.lookup, now), c.tier) << c.name;
  }
  // A last contact after now counts as no time offline.
  ReconnectionCoordinator ahead("did:dht:zme", {id}, SyncPolicy{}, {{id, now + 100}});
  EXPECT_EQ(ahead.classify_context(id, now), OfflineTier::Short);
}

TEST(ReconnectionCoordinator, CatchUpStateCountsAndSaturates) {
  auto s = EpochCatchUpState::start("c", 3, 5);
  s.record_commit_processed();
  EXPECT_EQ(s.phase, EpochCatchUpState::Phase::InProgress);
  s.record_commit_processed();
  EXPECT_EQ(s.phase, EpochCatchUpState::Phase::Complete);
  auto far = EpochCatchUpState::start("c", 1, 500);
  far.transition_to_fast_forward();
  EXPECT_EQ(far.phase, EpochCatchUpState::Phase::FastForward);
  EXPECT_EQ(far.to_epoch - far.from_epoch, 499u);
  auto top = EpochCatchUpState::start("c", std::numeric_limits<std::uint64_t>::max() - 1,
                                      std::numeric_limits<std::uint64_t>::max());
  top.commits_processed = std::numeric_limits<std::uint64_t>::max();
  top.record_commit_processed();
  EXPECT_EQ(top.commits_processed, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(top.phase, EpochCatchUpState::Phase::Complete);
  EXPECT_EQ(outcome_str(SyncOutcome::reset()), (std::pair<std::string_view, bool>{"reset", true}));
  EXPECT_EQ(outcome_str(SyncOutcome::failed("x")), (std::pair<std::string_view, bool>{"failed", false}));
}

}  // namespace
}  // namespace qor::runtime::reconnect
