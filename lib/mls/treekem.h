#pragma once
// TreeKEM: the private keys a member holds in the ratchet tree, and creating
// and processing the UpdatePath of a commit.
#include <functional>
#include <map>
#include <set>

#include "mls/common.h"
#include "mls/ratchet_tree.h"

namespace mls {

struct UpdatePathNode {
  Bytes encryption_key;
  std::vector<HpkeCiphertext> encrypted_path_secret;
  void encode(tls::Writer& w) const;
  static UpdatePathNode decode(tls::Reader& r);
};

struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;
  void encode(tls::Writer& w) const;
  static UpdatePath decode(tls::Reader& r);
};

// A member's private view of the tree: its leaf key and the keys of the
// parent nodes above it that it knows.
struct TreePrivateKeys {
  LeafIndex own_leaf = 0;
  SecretBytes leaf_private_key;
  std::map<NodeIndex, SecretBytes> path_keys;

  // Derives the keys of `from` and every later node of `path` from its path secret,
  // checking each against the public tree.
  Result<SecretBytes> implant(const CipherSuite& suite, const RatchetTree& tree, const std::vector<NodeIndex>& path,
                              std::size_t from, ByteView path_secret);
  // Drops keys of nodes no longer above the own leaf or now blank.
  void prune(const RatchetTree& tree);
  Result<void> check_consistent(const CipherSuite& suite, const RatchetTree& tree) const;
  void encode(tls::Writer& w) const;
  static TreePrivateKeys decode(tls::Reader& r);
};

// The serialized group context the path secrets are encrypted under, given the tree after the path.
using ContextForTree = std::function<Result<Bytes>(const RatchetTree&)>;

struct GeneratedPath {
  UpdatePath path;
  SecretBytes commit_secret;
  std::map<NodeIndex, SecretBytes> path_secrets;
  Bytes context;  // the provisional group context used
};

// Replaces the committer's leaf and filtered direct path with fresh keys,
// signs the new leaf, and encrypts each path secret to the copath resolution
// (leaving out `excluded`, the members added by the same commit).
Result<GeneratedPath> generate_update_path(const CipherSuite& suite, RatchetTree& tree, TreePrivateKeys& keys,
                                           ByteView group_id, ByteView signature_private_key,
                                           const LeafNodeOptions& options, const Credential& credential,
                                           const std::set<LeafIndex>& excluded, const ContextForTree& context_for);

// Merges a received path into the tree (public part), checking its parent hash.
Result<void> merge_update_path(const CipherSuite& suite, RatchetTree& tree, LeafIndex sender, const UpdatePath& path);

struct DecryptedPath {
  NodeIndex node = 0;        // where our path secret entered the sender's path
  SecretBytes path_secret;   // the path secret of that node
  SecretBytes commit_secret;
};

// Decrypts the path secret meant for us and derives the commit secret. Call after merge_update_path.
Result<DecryptedPath> decrypt_update_path(const CipherSuite& suite, const RatchetTree& tree, TreePrivateKeys& keys,
                                        LeafIndex sender, const UpdatePath& path, const std::set<LeafIndex>& excluded,
                                        ByteView context);

}  // namespace mls
