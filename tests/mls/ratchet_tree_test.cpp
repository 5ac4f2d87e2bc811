#include "mls/ratchet_tree.h"

#include "mls/messages.h"
#include "vectors.h"

namespace {
using mls_test::hex;
using mls_test::hexs;
namespace tm = mls::tree_math;

TEST(TreeValidation, MatchesPublishedVectors) {
  auto suite = mls::CipherSuite::default_suite();
  int n = mls_test::for_suite1(mls_test::load_vectors("tree-validation.json"), [&](const nlohmann::json& c) {
    auto tree = mls::decode_ratchet_tree(hex(c["tree"]));
    ASSERT_TRUE(tree) << tree.error();
    ASSERT_EQ(c["resolutions"].size(), tree->n_nodes());
    for (mls::NodeIndex x = 0; x < tree->n_nodes(); ++x) {
      auto res = tree->resolution(x);
      EXPECT_EQ(std::vector<std::uint32_t>(res.begin(), res.end()),
                c["resolutions"][x].get<std::vector<std::uint32_t>>())
          << "node " << x;
      EXPECT_EQ(hexs(tree->tree_hash(suite, x)), c["tree_hashes"][x]) << "node " << x;
    }
    auto valid = mls::validate_tree(suite, *tree, hex(c["group_id"]));
    EXPECT_TRUE(valid) << valid.error();
  });
  EXPECT_EQ(n, 14);
}

TEST(TreeValidation, RefusesTamperedTrees) {
  auto suite = mls::CipherSuite::default_suite();
  auto cases = mls_test::load_vectors("tree-validation.json");
  // The first suite-1 tree with a non-blank parent node.
  for (const auto& c : cases) {
    if (c["cipher_suite"] != 1) continue;
    auto tree = *mls::decode_ratchet_tree(hex(c["tree"]));
    mls::NodeIndex parent = 1;
    while (parent < tree.n_nodes() && !tree.parent_node(parent)) parent += 2;
    if (parent >= tree.n_nodes()) continue;
    auto group_id = hex(c["group_id"]);

    auto bad_key = tree;
    bad_key.parent_node_mut(parent)->encryption_key[0] ^= 1;
    EXPECT_FALSE(mls::validate_tree(suite, bad_key, group_id)) << "changed parent key breaks the parent hash";

    auto bad_leaf = tree;
    bad_leaf.leaf_mut(0)->signature[3] ^= 1;
    EXPECT_FALSE(mls::validate_tree(suite, bad_leaf, group_id)) << "forged leaf signature";

    EXPECT_FALSE(mls::validate_tree(suite, tree, util::Bytes{1, 2, 3})) << "leaves signed for another group";

    auto bad_unmerged = tree;
    bad_unmerged.parent_node_mut(parent)->unmerged_leaves.push_back(tree.n_leaves() + 5);
    EXPECT_FALSE(mls::validate_tree(suite, bad_unmerged, group_id)) << "unmerged leaf outside the tree";
    return;
  }
  FAIL() << "no tree with a parent node";
}

TEST(TreeValidation, MalformedTreeEncodingsAreRefused) {
  struct Case {
    const char* hex;
    const char* why;
  } cases[] = {
      {"00", "empty tree"},
      {"0100", "tree of one blank node"},
      {"020200", "parent node in a leaf slot"},
      {"0103", "unknown node presence flag"},
  };
  for (const auto& c : cases) EXPECT_FALSE(mls::decode_ratchet_tree(*util::hex_decode(c.hex))) << c.why;
}

TEST(TreeOperations, MatchesPublishedVectors) {
  auto suite = mls::CipherSuite::default_suite();
  int n = mls_test::for_suite1(mls_test::load_vectors("tree-operations.json"), [&](const nlohmann::json& c) {
    auto tree = mls::decode_ratchet_tree(hex(c["tree_before"]));
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(hexs(tree->root_tree_hash(suite)), c["tree_hash_before"]);
    auto proposal = mls::tls::decode<mls::Proposal>(hex(c["proposal"]));
    ASSERT_TRUE(proposal) << proposal.error();
    auto sender = c["proposal_sender"].get<std::uint32_t>();
    if (const auto* a = std::get_if<mls::Add>(&proposal->value)) {
      tree->add_leaf(a->key_package.leaf_node);
    } else if (const auto* u = std::get_if<mls::Update>(&proposal->value)) {
      tree->update_leaf(sender, u->leaf_node);
    } else if (const auto* r = std::get_if<mls::Remove>(&proposal->value)) {
      tree->remove_leaf(r->removed);
      tree->truncate();
    }
    EXPECT_EQ(hexs(mls::encode_ratchet_tree(*tree)), c["tree_after"]);
    EXPECT_EQ(hexs(tree->root_tree_hash(suite)), c["tree_hash_after"]);
  });
  EXPECT_EQ(n, 5);
}

// Trees keep the hashes of unchanged subtrees between calls; after every kind of
// change each node's hash must equal that of the same tree decoded afresh.
TEST(TreeHashes, FollowEveryChange) {
  auto suite = mls::CipherSuite::default_suite();
  int n = mls_test::for_suite1(mls_test::load_vectors("tree-validation.json"), [&](const nlohmann::json& c) {
    auto tree = *mls::decode_ratchet_tree(hex(c["tree"]));
    auto check = [&](const std::string& step) {
      auto fresh = mls::decode_ratchet_tree(mls::encode_ratchet_tree(tree));
      ASSERT_TRUE(fresh) << step;
      ASSERT_EQ(fresh->n_nodes(), tree.n_nodes()) << step;
      std::set<mls::LeafIndex> last{tree.n_leaves() - 1};
      for (mls::NodeIndex x = 0; x < tree.n_nodes(); ++x) {
        ASSERT_EQ(hexs(tree.tree_hash(suite, x)), hexs(fresh->tree_hash(suite, x))) << step << ", node " << x;
        ASSERT_EQ(hexs(tree.tree_hash(suite, x, last)), hexs(fresh->tree_hash(suite, x, last)))
            << step << ", node " << x << " without the last leaf";
      }
    };
    check("as decoded");
    mls::NodeIndex parent = 1;
    while (parent < tree.n_nodes() && !tree.parent_node(parent)) parent += 2;
    if (parent < tree.n_nodes()) {
      tree.parent_node_mut(parent)->parent_hash.push_back(7);
      check("parent changed in place");
      tree.set_node(parent, mls::Node{mls::ParentNode{{1, 2, 3}, {}, {0}}});
      check("parent replaced");
    }
    auto first = tree.occupied_leaves().front();
    tree.leaf_mut(first)->signature[0] ^= 1;
    check("leaf changed in place");
    auto copy = *tree.leaf(first);
    copy.encryption_key[0] ^= 1;
    tree.update_leaf(first, copy);
    check("leaf updated");
    // Adding past the last leaf doubles the tree.
    for (auto leaves = tree.n_leaves(); tree.n_leaves() == leaves;) {
      copy.signature_key.push_back(1);
      tree.add_leaf(copy);
    }
    check("tree grown");
    tree.remove_leaf(tree.n_leaves() / 2);
    tree.truncate();
    check("tree shrunk");
    tree.blank_direct_path(first);
    check("path blanked");
  });
  EXPECT_EQ(n, 14);
}

}  // namespace
