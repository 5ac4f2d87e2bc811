#include "event_log/tree.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "event_log/proof.h"
#include "raw_log.h"

namespace qor::event_log {
namespace {

using testing::raw_leaf;
using testing::raw_log;
using tree::hash_pair;

TEST(Tree, EmptyRootIsHashOfNothing) {
  EventLog log;
  EXPECT_EQ(util::hex_encode(tree::root(log)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(proof::compute_root_from_leaves({}), tree::root(log));
}

TEST(Tree, SmallShapesCarryTheLastNodeUp) {
  Hash l[7];
  for (int i = 0; i < 7; ++i) l[i] = raw_leaf(i);
  const Hash h01 = hash_pair(l[0], l[1]), h23 = hash_pair(l[2], l[3]), h45 = hash_pair(l[4], l[5]);
  struct Case {
    int n;
    Hash root;
  } cases[] = {
      {1, l[0]},
      {2, h01},
      {3, hash_pair(h01, l[2])},
      {5, hash_pair(hash_pair(h01, h23), l[4])},
      {6, hash_pair(hash_pair(h01, h23), h45)},
      {7, hash_pair(hash_pair(h01, h23), hash_pair(h45, l[6]))},
  };
  for (const auto& c : cases) {
    auto log = raw_log(c.n);
    EXPECT_EQ(tree::root(log), c.root) << c.n;
  }
  EXPECT_TRUE(raw_log(1).levels.empty());
}

TEST(Tree, IncrementalLevelsMatchARebuildAtEverySize) {
  EventLog log;
  for (std::uint64_t n = 1; n <= 70; ++n) {
    testing::push_leaf(log, raw_leaf(n - 1));
    ASSERT_EQ(tree::root(log), proof::compute_root_from_leaves(log.leaves)) << n;
    std::size_t below = n;
    for (const auto& level : log.levels) {
      ASSERT_EQ(level.size(), (below + 1) / 2) << n;
      below = level.size();
    }
    if (n > 1) {
      ASSERT_EQ(below, 1u) << n;
    }
  }
}

}  // namespace
}  // namespace qor::event_log
