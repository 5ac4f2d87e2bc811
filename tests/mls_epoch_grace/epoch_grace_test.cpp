#include "mls/epoch_grace/epoch_grace.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qor::mls::epoch_grace;
using qor::clock::ManualClock;
using V = std::vector<std::uint64_t>;

V sorted(V v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(EpochGraceStore, ExpiryAndDuplicates) {
  auto clock = std::make_shared<ManualClock>(1'000'000);
  auto s = EpochGraceStore::with_clock(clock);
  EXPECT_TRUE(s.add_epoch(1).empty());
  clock->advance_millis(10'000);
  EXPECT_TRUE(s.add_epoch(2).empty());
  EXPECT_TRUE(s.add_epoch(1).empty());  // present: expiry not extended
  clock->set_millis(1'030'000);         // epoch 1 expires exactly now
  EXPECT_EQ(s.to_grace_entries(), (std::vector<GraceEntry>{{2, 1'040}}));
  EXPECT_EQ(s.expire_old_epochs(), V{1});
  EXPECT_EQ(s.add_epoch(3), V{});
  clock->set_millis(1'040'000);
  EXPECT_EQ(s.add_epoch(4), V{2});
}

TEST(EpochGraceStore, CapacityEvictsEarliestThenLowest) {
  auto clock = std::make_shared<ManualClock>(0);
  auto s = EpochGraceStore::with_clock(clock);
  for (std::uint64_t e = 100; e > 0; --e) s.add_epoch(e);  // all expire at 30,000
  clock->advance_millis(1);
  EXPECT_EQ(s.add_epoch(500), V{1});
  EXPECT_EQ(s.size(), 100u);
}

TEST(EpochGraceStore, RestoreKeepsWholeSecondsAndLatestHundred) {
  auto clock = std::make_shared<ManualClock>(5'500);
  auto s = EpochGraceStore::with_clock(clock);
  s.add_epoch(7);  // expires at 35,500 ms
  auto saved = s.to_grace_entries();
  EXPECT_EQ(saved, (std::vector<GraceEntry>{{7, 35}}));

  auto t = EpochGraceStore::with_clock(clock);
  std::vector<GraceEntry> in = {{7, 35}, {8, 5}, {7, 99}, {9, 18'446'744'073'709'552ull}};
  EXPECT_EQ(t.restore_from_entries(in), V{8});  // expiring at now (5 s) is skipped; second 7 ignored
  clock->set_millis(34'999);
  EXPECT_TRUE(t.expire_old_epochs().empty());
  clock->set_millis(35'000);  // the restored expiry lost its 500 ms
  EXPECT_EQ(t.expire_old_epochs(), V{7});
  clock->set_millis(std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_TRUE(t.expire_old_epochs().empty());  // saturated: never expires

  auto u = EpochGraceStore::with_clock(std::make_shared<ManualClock>(0));
  std::vector<GraceEntry> many;
  for (std::uint64_t e = 0; e < 150; ++e) many.push_back({e, 1'000 + e});
  V dropped = u.restore_from_entries(many);
  V expected;
  for (std::uint64_t e = 0; e < 50; ++e) expected.push_back(e);
  EXPECT_EQ(sorted(dropped), expected);
  EXPECT_EQ(u.size(), 100u);
}

}  // namespace
