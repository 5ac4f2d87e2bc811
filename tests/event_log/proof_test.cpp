#include "event_log/proof.h"

#include <gtest/gtest.h>

#include "raw_log.h"

namespace qor::event_log::proof {
namespace {

using testing::raw_leaf;
using testing::raw_log;
using tree::hash_pair;

const std::uint64_t SIZES[] = {1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 33};

TEST(Inclusion, KnownPathsOfSmallTrees) {
  auto three = raw_log(3);
  auto p2 = prove_inclusion(three, 2).value();
  ASSERT_EQ(p2.path.size(), 1u);
  EXPECT_EQ(p2.path[0], (ProofStep{hash_pair(raw_leaf(0), raw_leaf(1)), Direction::Left}));
  auto p0 = prove_inclusion(three, 0).value();
  EXPECT_EQ(p0.path, (std::vector<ProofStep>{{raw_leaf(1), Direction::Right}, {raw_leaf(2), Direction::Right}}));

  auto five = raw_log(5);
  auto p4 = prove_inclusion(five, 4).value();
  ASSERT_EQ(p4.path.size(), 1u);
  EXPECT_EQ(p4.path[0].sibling_hash,
            hash_pair(hash_pair(raw_leaf(0), raw_leaf(1)), hash_pair(raw_leaf(2), raw_leaf(3))));

  auto one = prove_inclusion(raw_log(1), 0).value();
  EXPECT_TRUE(one.path.empty());
  EXPECT_EQ(one.root, one.leaf_hash);
  EXPECT_TRUE(verify_inclusion(one));
}

TEST(Inclusion, RefusesEmptyLogsAndIndicesPastTheEnd) {
  EXPECT_EQ(prove_inclusion(EventLog{}, 0).error().to_string(), "event log is empty");
  EXPECT_EQ(prove_inclusion(raw_log(3), 3).error().to_string(), "leaf index 3 out of bounds (log has 3 leaves)");
}

// Roots of every prefix of one long log: a verifier trusts the root that
// goes with the size it checks against.
std::vector<Hash> prefix_roots(std::uint64_t up_to) {
  auto log = raw_log(up_to);
  std::vector<Hash> roots;
  for (std::uint64_t n = 0; n <= up_to; ++n)
    roots.push_back(compute_root_from_leaves(std::span<const Hash>(log.leaves).first(n)));
  return roots;
}

// Every single alteration of a genuine proof, of the index or of the tree size
// must be refused; the untouched proof must pass both checks.
TEST(Inclusion, EveryAlteredByteIndexSideOrSizeIsRefused) {
  const auto roots = prefix_roots(34);
  for (std::uint64_t n : SIZES) {
    auto log = raw_log(n);
    const Hash root = tree::root(log);
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto good = prove_inclusion(log, i).value();
      ASSERT_TRUE(verify_inclusion(good));
      ASSERT_TRUE(verify_inclusion_at(good, n, root)) << n << " " << i;

      auto refused = [&](const InclusionProof& p, std::uint64_t size) {
        return !verify_inclusion_at(p, size, roots[size]);
      };
      for (std::size_t b = 0; b < 32; ++b) {
        auto p = good;
        p.leaf_hash[b] ^= 0x01;
        EXPECT_FALSE(verify_inclusion(p));
        EXPECT_TRUE(refused(p, n));
        p = good;
        p.root[b] ^= 0x80;
        EXPECT_FALSE(verify_inclusion(p));
        EXPECT_TRUE(refused(p, n));
        for (std::size_t s = 0; s < good.path.size(); ++s) {
          p = good;
          p.path[s].sibling_hash[b] ^= 0x10;
          EXPECT_FALSE(verify_inclusion(p));
          EXPECT_TRUE(refused(p, n));
        }
      }
      for (std::size_t s = 0; s < good.path.size(); ++s) {
        auto p = good;
        p.path[s].direction = p.path[s].direction == Direction::Left ? Direction::Right : Direction::Left;
        EXPECT_FALSE(verify_inclusion(p));
        EXPECT_TRUE(refused(p, n));
      }
      for (std::uint64_t other : {i - 1, i + 1}) {
        auto p = good;
        p.leaf_index = other;
        EXPECT_TRUE(refused(p, n)) << n << " index " << i << " -> " << other;
      }
      EXPECT_TRUE(refused(good, n + 1)) << n << " " << i;
      EXPECT_TRUE(refused(good, n - 1)) << n << " " << i;
      if (!good.path.empty()) {
        auto p = good;
        p.path.pop_back();
        EXPECT_TRUE(refused(p, n));
      }
    }
  }
}

TEST(Absence, NeighboursBracketTheQuery) {
  auto log = raw_log(9);
  const Hash smallest = log.leaf_index_by_hash.begin()->first;
  const Hash largest = log.leaf_index_by_hash.rbegin()->first;

  auto below = prove_absence(log, Hash{}).value();
  EXPECT_FALSE(below.lower);
  ASSERT_TRUE(below.upper);
  EXPECT_EQ(below.upper->leaf_hash, smallest);

  Hash top;
  top.fill(0xFF);
  auto above = prove_absence(log, top).value();
  EXPECT_FALSE(above.upper);
  ASSERT_TRUE(above.lower);
  EXPECT_EQ(above.lower->leaf_hash, largest);

  Hash middle = smallest;
  middle[31] ^= 0x01;  // between the smallest leaf and the next one in byte order
  if (log.leaf_index_by_hash.contains(middle)) GTEST_SKIP();
  auto mid = prove_absence(log, middle).value();
  ASSERT_TRUE(mid.lower && mid.upper);
  EXPECT_LT(mid.lower->leaf_hash, middle);
  EXPECT_GT(mid.upper->leaf_hash, middle);
  for (const auto* nb : {&*mid.lower, &*mid.upper}) {
    EXPECT_EQ(log.leaves[nb->leaf_index], nb->leaf_hash);
    EXPECT_TRUE(verify_inclusion_at(nb->inclusion, 9, tree::root(log)));
  }
  EXPECT_EQ(mid.leaf_count, 9u);

  EXPECT_EQ(prove_absence(log, log.leaves[4]).error().to_string(),
            "absence proof requested for event hash that is present in the log");
  EXPECT_EQ(prove_absence(EventLog{}, top).error().kind, EventLogError::Kind::EmptyLog);
}

TEST(Consistency, SizesOutOfOrderOrRangeAreRefused) {
  auto log = raw_log(3);
  struct Case {
    std::uint64_t m, n, index;
  } cases[] = {{0, 2, 0}, {3, 2, 3}, {2, 4, 4}, {0, 9, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(prove_consistency(log, c.m, c.n).error(), EventLogError::leaf_index_out_of_bounds(c.index, 3));
    EXPECT_EQ(prove_consistency_path(log, c.m, c.n).error(), EventLogError::leaf_index_out_of_bounds(c.index, 3));
  }
  auto five = raw_log(5);
  EXPECT_EQ(prove_consistency(five, 5, 3).error().to_string(), "leaf index 5 out of bounds (log has 5 leaves)");
  EXPECT_EQ(prove_consistency(EventLog{}, 1, 1).error().kind, EventLogError::Kind::EmptyLog);

  auto same = prove_consistency(five, 2, 2).value();
  EXPECT_EQ(same.old_root, same.new_root);
  EXPECT_EQ(prove_consistency(five, 5, 5)->new_root, tree::root(five));
}

TEST(Consistency, FullLeafProofsVerifyOnlyAgainstTheTrustedRoots) {
  auto log = raw_log(13);
  for (std::uint64_t m = 1; m <= 13; ++m)
    for (std::uint64_t n = m; n <= 13; ++n) {
      auto p = prove_consistency(log, m, n).value();
      const Hash old_root = compute_root_from_leaves(std::span<const Hash>(log.leaves).first(m));
      const Hash new_root = compute_root_from_leaves(std::span<const Hash>(log.leaves).first(n));
      ASSERT_TRUE(verify_consistency(p, old_root, new_root));
      auto q = p;
      q.leaves[n - 1][0] ^= 1;
      EXPECT_FALSE(verify_consistency(q, old_root, new_root));
      q = p;
      q.old_size = m + 1;
      EXPECT_FALSE(verify_consistency(q, old_root, new_root));
      q = p;
      q.leaves.pop_back();
      q.new_size = n - 1;
      EXPECT_FALSE(verify_consistency(q, old_root, new_root));
      EXPECT_FALSE(verify_consistency(p, new_root == old_root ? raw_leaf(99) : new_root, new_root));
    }
}

TEST(Consistency, EveryAlteredPathByteOrSizeIsRefused) {
  auto log = raw_log(33);
  const auto roots = prefix_roots(34);
  for (std::uint64_t m = 1; m <= 33; ++m)
    for (std::uint64_t n = m; n <= 33; ++n) {
      const Hash a = roots[m];
      const Hash b = roots[n];
      const auto path = prove_consistency_path(log, m, n).value();
      ASSERT_TRUE(verify_consistency_path(m, n, a, b, path)) << m << " " << n;
      for (std::size_t i = 0; i < path.size(); ++i)
        for (std::size_t byte : {0, 17, 31}) {
          auto p = path;
          p[i][byte] ^= 0x04;
          EXPECT_FALSE(verify_consistency_path(m, n, a, b, p)) << m << " " << n;
        }
      Hash a2 = a, b2 = b;
      a2[5] ^= 1;
      b2[30] ^= 1;
      EXPECT_FALSE(verify_consistency_path(m, n, a2, b, path));
      EXPECT_FALSE(verify_consistency_path(m, n, a, b2, path));
      EXPECT_FALSE(verify_consistency_path(m + 1, n, roots[m + 1], b, path)) << m << " " << n;
      EXPECT_FALSE(verify_consistency_path(m - 1, n, roots[m - 1], b, path)) << m << " " << n;
      EXPECT_FALSE(verify_consistency_path(m, n + 1, a, roots[n + 1], path)) << m << " " << n;
      if (n > m) {
        EXPECT_FALSE(verify_consistency_path(m, n - 1, a, roots[n - 1], path)) << m << " " << n;
      }
    }
}

}  // namespace
}  // namespace qor::event_log::proof
