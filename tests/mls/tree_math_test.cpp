#include "mls/tree_math.h"

#include "vectors.h"

namespace {
namespace tm = mls::tree_math;

void expect_optional(const nlohmann::json& want, std::optional<std::uint32_t> got, const std::string& what) {
  if (want.is_null()) {
    EXPECT_FALSE(got.has_value()) << what;
  } else {
    ASSERT_TRUE(got.has_value()) << what;
    EXPECT_EQ(*got, want.get<std::uint32_t>()) << what;
  }
}

TEST(TreeMath, MatchesPublishedVectors) {
  auto cases = mls_test::load_vectors("tree-math.json");
  int n = 0;
  for (const auto& c : cases) {
    auto leaves = c["n_leaves"].get<std::uint32_t>();
    EXPECT_EQ(tm::node_width(leaves), c["n_nodes"].get<std::uint32_t>());
    EXPECT_EQ(tm::root(leaves), c["root"].get<std::uint32_t>());
    for (std::uint32_t i = 0; i < c["n_nodes"].get<std::uint32_t>(); ++i) {
      auto at = "n_leaves=" + std::to_string(leaves) + " node=" + std::to_string(i);
      expect_optional(c["left"][i], tm::left(i), "left " + at);
      expect_optional(c["right"][i], tm::right(i), "right " + at);
      expect_optional(c["parent"][i], tm::parent(i, leaves), "parent " + at);
      expect_optional(c["sibling"][i], tm::sibling(i, leaves), "sibling " + at);
    }
    ++n;
  }
  EXPECT_GT(n, 0);
}

TEST(TreeMath, CommonAncestorOfLeaves) {
  EXPECT_EQ(tm::common_ancestor(0, 2), 1u);
  EXPECT_EQ(tm::common_ancestor(0, 4), 3u);
  EXPECT_EQ(tm::common_ancestor(2, 12), 7u);
  EXPECT_EQ(tm::common_ancestor(8, 10), 9u);
}

}  // namespace
