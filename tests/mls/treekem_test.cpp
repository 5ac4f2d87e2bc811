#include "mls/treekem.h"

#include "mls/messages.h"
#include "vectors.h"

namespace {
using mls_test::hex;
using mls_test::hexs;

struct TreeKemCase {
  mls::CipherSuite suite = mls::CipherSuite::default_suite();
  mls::RatchetTree tree;
  std::map<mls::LeafIndex, mls::TreePrivateKeys> keys;
  std::map<mls::LeafIndex, util::Bytes> signature_keys;
  mls::GroupContext base;

  mls::Result<util::Bytes> context(const mls::RatchetTree& t) const {
    auto c = base;
    c.tree_hash = t.root_tree_hash(suite);
    return mls::tls::encode(c);
  }
};

TEST(TreeKem, MatchesPublishedVectors) {
  int paths = 0;
  int n = mls_test::for_suite1(mls_test::load_vectors("treekem.json"), [&](const nlohmann::json& c) {
    TreeKemCase k;
    auto tree = mls::decode_ratchet_tree(hex(c["ratchet_tree"]));
    ASSERT_TRUE(tree) << tree.error();
    k.tree = *tree;
    k.base.cipher_suite = 1;
    k.base.group_id = hex(c["group_id"]);
    k.base.epoch = c["epoch"].get<std::uint64_t>();
    k.base.confirmed_transcript_hash = hex(c["confirmed_transcript_hash"]);

    for (const auto& lp : c["leaves_private"]) {
      mls::TreePrivateKeys keys;
      keys.own_leaf = lp["index"].get<std::uint32_t>();
      auto leaf_priv = hex(lp["encryption_priv"]);
      keys.leaf_private_key = util::SecretBytes(leaf_priv);
      for (const auto& ps : lp["path_secrets"]) {
        auto node = ps["node"].get<std::uint32_t>();
        auto implanted = keys.implant(k.suite, k.tree, {node}, 0, hex(ps["path_secret"]));
        ASSERT_TRUE(implanted) << implanted.error();
      }
      auto consistent = keys.check_consistent(k.suite, k.tree);
      ASSERT_TRUE(consistent) << consistent.error();
      k.signature_keys[keys.own_leaf] = hex(lp["signature_priv"]);
      k.keys.emplace(keys.own_leaf, std::move(keys));
    }

    auto ctx = [&](const mls::RatchetTree& t) { return k.context(t); };
    for (const auto& up : c["update_paths"]) {
      auto sender = up["sender"].get<std::uint32_t>();
      auto path = mls::tls::decode<mls::UpdatePath>(hex(up["update_path"]));
      ASSERT_TRUE(path) << path.error();
      auto merged = k.tree;
      auto m = mls::merge_update_path(k.suite, merged, sender, *path);
      ASSERT_TRUE(m) << m.error();
      EXPECT_EQ(hexs(merged.root_tree_hash(k.suite)), up["tree_hash_after"]);
      auto context = *ctx(merged);
      for (auto& [j, keys] : k.keys) {
        if (j == sender) continue;
        auto copy = keys;
        auto d = mls::decrypt_update_path(k.suite, merged, copy, sender, *path, {}, context);
        ASSERT_TRUE(d) << "leaf " << j << ": " << d.error();
        EXPECT_EQ(hexs(d->path_secret.view()), up["path_secrets"][j]);
        EXPECT_EQ(hexs(d->commit_secret.view()), up["commit_secret"]);
      }

      // A path of our own from the same sender reaches every other member.
      auto fresh_tree = k.tree;
      auto sender_keys = k.keys.at(sender);
      const auto* leaf = k.tree.leaf(sender);
      auto gen = mls::generate_update_path(k.suite, fresh_tree, sender_keys, k.base.group_id,
                                           k.signature_keys.at(sender),
                                           mls::LeafNodeOptions{leaf->capabilities, leaf->extensions, {}},
                                           leaf->credential, {}, ctx);
      ASSERT_TRUE(gen) << gen.error();
      auto verify = mls::validate_tree(k.suite, fresh_tree, k.base.group_id);
      EXPECT_TRUE(verify) << verify.error();
      for (auto& [j, keys] : k.keys) {
        if (j == sender) continue;
        auto receiver_tree = k.tree;
        ASSERT_TRUE(mls::merge_update_path(k.suite, receiver_tree, sender, gen->path));
        EXPECT_EQ(receiver_tree, fresh_tree);
        auto copy = keys;
        auto d = mls::decrypt_update_path(k.suite, receiver_tree, copy, sender, gen->path, {}, *ctx(receiver_tree));
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->commit_secret, gen->commit_secret);
      }
      ++paths;
    }
  });
  EXPECT_EQ(n, 11);
  EXPECT_GT(paths, 0);
}

}  // namespace
