#include "mls/treekem.h"

#include <algorithm>

#include "primitives/primitives.h"

namespace mls {

namespace tm = tree_math;

void UpdatePathNode::encode(tls::Writer& w) const {
  w.opaque(encryption_key);
  tls::write_vector(w, encrypted_path_secret);
}

UpdatePathNode UpdatePathNode::decode(tls::Reader& r) {
  UpdatePathNode n;
  n.encryption_key = r.opaque();
  n.encrypted_path_secret = tls::read_vector<HpkeCiphertext>(r);
  return n;
}

void UpdatePath::encode(tls::Writer& w) const {
  leaf_node.encode(w);
  tls::write_vector(w, nodes);
}

UpdatePath UpdatePath::decode(tls::Reader& r) {
  UpdatePath p;
  p.leaf_node = LeafNode::decode(r);
  p.nodes = tls::read_vector<UpdatePathNode>(r);
  return p;
}

Result<SecretBytes> TreePrivateKeys::implant(const CipherSuite& suite, const RatchetTree& tree,
                                             const std::vector<NodeIndex>& path, std::size_t from,
                                             ByteView path_secret) {
  SecretBytes secret(path_secret);
  for (std::size_t i = from; i < path.size(); ++i) {
    MLS_ASSIGN(auto node_secret, suite.derive_secret(secret.view(), "node"));
    MLS_ASSIGN(auto kp, suite.derive_hpke_key_pair(node_secret.view()));
    if (tree.is_blank(path[i]) || tree.node(path[i])->encryption_key() != kp.public_key)
      return fail("path secret does not match the public key of node " + std::to_string(path[i]));
    path_keys[path[i]] = std::move(kp.private_key);
    MLS_ASSIGN(secret, suite.derive_secret(secret.view(), "path"));
  }
  return secret;
}

void TreePrivateKeys::prune(const RatchetTree& tree) {
  auto above = tm::direct_path(tm::leaf_to_node(own_leaf), tree.n_leaves());
  std::set<NodeIndex> keep(above.begin(), above.end());
  std::erase_if(path_keys, [&](const auto& kv) { return !keep.count(kv.first) || tree.is_blank(kv.first); });
}

Result<void> TreePrivateKeys::check_consistent(const CipherSuite& suite, const RatchetTree& tree) const {
  (void)suite;
  const LeafNode* own = tree.leaf(own_leaf);
  if (!own) return fail("own leaf is blank");
  auto pub = primitives::x25519_public_from_secret(leaf_private_key.view());
  if (!pub || *pub != own->encryption_key) return fail("leaf private key does not match the tree");
  for (const auto& [x, key] : path_keys) {
    auto p = primitives::x25519_public_from_secret(key.view());
    if (tree.is_blank(x) || !p || *p != tree.node(x)->encryption_key())
      return fail("path private key does not match node " + std::to_string(x));
  }
  return {};
}

void TreePrivateKeys::encode(tls::Writer& w) const {
  w.u32(own_leaf);
  w.opaque(leaf_private_key.view());
  w.vector([&](tls::Writer& inner) {
    for (const auto& [x, key] : path_keys) {
      inner.u32(x);
      inner.opaque(key.view());
    }
  });
}

TreePrivateKeys TreePrivateKeys::decode(tls::Reader& r) {
  TreePrivateKeys k;
  k.own_leaf = r.u32();
  auto leaf = r.opaque();
  k.leaf_private_key = SecretBytes::take(leaf);
  r.each([&](tls::Reader& body) {
    auto x = body.u32();
    auto key = body.opaque();
    k.path_keys[x] = SecretBytes::take(key);
  });
  return k;
}

Result<GeneratedPath> generate_update_path(const CipherSuite& suite, RatchetTree& tree, TreePrivateKeys& keys,
                                           ByteView group_id, ByteView signature_private_key,
                                           const LeafNodeOptions& options, const Credential& credential,
                                           const std::set<LeafIndex>& excluded, const ContextForTree& context_for) {
  const LeafIndex me = keys.own_leaf;
  const LeafNode* old_leaf = tree.leaf(me);
  if (!old_leaf) return fail("committer's leaf is blank");
  GeneratedPath out;
  tree.blank_direct_path(me);
  auto path = tree.filtered_direct_path(me);

  // Fresh leaf key; path secrets chained from a random start.
  auto leaf_kp = suite.generate_hpke_key_pair();
  auto secret = primitives::random_secret(suite.secret_size());
  std::map<NodeIndex, SecretBytes> new_keys;
  std::vector<Bytes> public_keys;
  for (auto x : path) {
    out.path_secrets[x] = secret;
    MLS_ASSIGN(auto node_secret, suite.derive_secret(secret.view(), "node"));
    MLS_ASSIGN(auto kp, suite.derive_hpke_key_pair(node_secret.view()));
    tree.set_node(x, Node{ParentNode{kp.public_key, {}, {}}});
    public_keys.push_back(kp.public_key);
    new_keys[x] = std::move(kp.private_key);
    MLS_ASSIGN(secret, suite.derive_secret(secret.view(), "path"));
  }
  out.commit_secret = std::move(secret);

  LeafNode leaf;
  leaf.encryption_key = leaf_kp.public_key;
  leaf.signature_key = old_leaf->signature_key;
  leaf.credential = credential;
  leaf.capabilities = options.capabilities;
  leaf.leaf_node_source = LeafNodeSource::commit;
  leaf.extensions = options.extensions;
  tree.update_leaf(me, leaf);  // keeps the path blank; restore the new parents below
  for (std::size_t i = 0; i < path.size(); ++i) tree.set_node(path[i], Node{ParentNode{public_keys[i], {}, {}}});
  leaf.parent_hash = tree.set_path_parent_hashes(suite, me);
  MLS_TRY(leaf.sign(suite, signature_private_key, group_id, me));
  tree.set_node(tm::leaf_to_node(me), Node{leaf});

  MLS_ASSIGN(out.context, context_for(tree));
  out.path.leaf_node = leaf;
  for (std::size_t i = 0; i < path.size(); ++i) {
    UpdatePathNode node;
    node.encryption_key = public_keys[i];
    for (auto r : tree.resolution(tree.copath_child(path[i], me), excluded)) {
      MLS_ASSIGN(auto ct, suite.encrypt_with_label(tree.node(r)->encryption_key(), "UpdatePathNode", out.context,
                                                   out.path_secrets[path[i]].view()));
      node.encrypted_path_secret.push_back(std::move(ct));
    }
    out.path.nodes.push_back(std::move(node));
  }
  keys.leaf_private_key = std::move(leaf_kp.private_key);
  keys.path_keys = std::move(new_keys);
  return out;
}

Result<void> merge_update_path(const CipherSuite& suite, RatchetTree& tree, LeafIndex sender, const UpdatePath& path) {
  if (!tree.leaf(sender)) return fail("update path sender's leaf is blank");
  tree.blank_direct_path(sender);
  auto fdp = tree.filtered_direct_path(sender);
  if (fdp.size() != path.nodes.size())
    return fail("update path has " + std::to_string(path.nodes.size()) + " nodes, expected " +
                std::to_string(fdp.size()));
  tree.set_node(tm::leaf_to_node(sender), Node{path.leaf_node});
  for (std::size_t i = 0; i < fdp.size(); ++i)
    tree.set_node(fdp[i], Node{ParentNode{path.nodes[i].encryption_key, {}, {}}});
  auto expected = tree.set_path_parent_hashes(suite, sender);
  if (path.leaf_node.leaf_node_source != LeafNodeSource::commit || path.leaf_node.parent_hash != expected)
    return fail("update path leaf parent hash does not match the path");
  return {};
}

Result<DecryptedPath> decrypt_update_path(const CipherSuite& suite, const RatchetTree& tree, TreePrivateKeys& keys,
                                        LeafIndex sender, const UpdatePath& path, const std::set<LeafIndex>& excluded,
                                        ByteView context) {
  auto fdp = tree.filtered_direct_path(sender);
  auto own = tm::leaf_to_node(keys.own_leaf);
  for (std::size_t i = 0; i < fdp.size(); ++i) {
    auto child = tree.copath_child(fdp[i], sender);
    if (!tm::is_in_subtree(child, own)) continue;
    auto res = tree.resolution(child, excluded);
    for (std::size_t j = 0; j < res.size(); ++j) {
      const SecretBytes* key = nullptr;
      if (res[j] == own) {
        key = &keys.leaf_private_key;
      } else if (auto it = keys.path_keys.find(res[j]); it != keys.path_keys.end()) {
        key = &it->second;
      }
      if (!key) continue;
      if (j >= path.nodes[i].encrypted_path_secret.size()) return fail("update path is missing a ciphertext");
      MLS_ASSIGN(auto secret, suite.decrypt_with_label(key->view(), "UpdatePathNode", context,
                                                       path.nodes[i].encrypted_path_secret[j]));
      DecryptedPath out;
      out.node = fdp[i];
      out.path_secret = SecretBytes::take(secret);
      MLS_ASSIGN(out.commit_secret, keys.implant(suite, tree, fdp, i, out.path_secret.view()));
      return out;
    }
    return fail("no private key to decrypt the update path");
  }
  return fail("update path has no node for this member");
}

}  // namespace mls
