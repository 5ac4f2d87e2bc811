#pragma once
// The public ratchet tree: leaf and parent nodes, resolutions, tree hashes,
// parent hashes, the structural operations of proposals and the checks a
// received tree must pass.
#include <cstdint>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "mls/common.h"
#include "mls/key_package.h"
#include "mls/key_schedule.h"
#include "mls/tree_math.h"

namespace mls {

using tree_math::LeafIndex;
using tree_math::NodeIndex;

struct ParentNode {
  Bytes encryption_key;
  Bytes parent_hash;
  std::vector<std::uint32_t> unmerged_leaves;
  void encode(tls::Writer& w) const;
  static ParentNode decode(tls::Reader& r);
  friend bool operator==(const ParentNode&, const ParentNode&) = default;
};

enum class NodeType : std::uint8_t { leaf = 1, parent = 2 };

struct Node {
  std::variant<LeafNode, ParentNode> value;
  void encode(tls::Writer& w) const;
  static Node decode(tls::Reader& r);
  const Bytes& encryption_key() const;
  friend bool operator==(const Node&, const Node&) = default;
};

class RatchetTree {
 public:
  RatchetTree() = default;
  // A one-member tree.
  explicit RatchetTree(LeafNode first);

  // The ratchet_tree extension form: trailing blank nodes omitted.
  void encode(tls::Writer& w) const;
  static RatchetTree decode(tls::Reader& r);

  std::uint32_t n_leaves() const { return static_cast<std::uint32_t>((nodes_.size() + 1) / 2); }
  std::uint32_t n_nodes() const { return static_cast<std::uint32_t>(nodes_.size()); }
  bool is_blank(NodeIndex x) const { return x >= nodes_.size() || !nodes_[x].has_value(); }
  const LeafNode* leaf(LeafIndex i) const;
  // Mutable access: change the node before the tree is hashed again.
  LeafNode* leaf_mut(LeafIndex i);
  const ParentNode* parent_node(NodeIndex x) const;
  ParentNode* parent_node_mut(NodeIndex x);
  const std::optional<Node>& node(NodeIndex x) const { return nodes_.at(x); }
  void set_node(NodeIndex x, std::optional<Node> n) {
    nodes_.at(x) = std::move(n);
    touch(x);
  }
  std::vector<LeafIndex> occupied_leaves() const;

  // Resolution of x; leaves in `exclude` are left out (as are unmerged entries naming them).
  std::vector<NodeIndex> resolution(NodeIndex x, const std::set<LeafIndex>& exclude = {}) const;
  std::vector<NodeIndex> filtered_direct_path(LeafIndex leaf) const;
  // The child of `parent` that is not an ancestor-or-self of `leaf`.
  NodeIndex copath_child(NodeIndex parent, LeafIndex leaf) const;

  Bytes root_tree_hash(const CipherSuite& suite) const;
  Bytes tree_hash(const CipherSuite& suite, NodeIndex x, const std::set<LeafIndex>& exclude = {}) const;
  // Hash of the parent node at p, seen from the side opposite `copath_child`.
  Bytes parent_hash(const CipherSuite& suite, NodeIndex p, NodeIndex copath_child) const;
  Result<void> verify_parent_hashes(const CipherSuite& suite) const;
  // Sets the parent hashes along `leaf`'s filtered direct path and returns the hash its leaf must carry.
  Bytes set_path_parent_hashes(const CipherSuite& suite, LeafIndex leaf);

  // Proposal effects.
  LeafIndex add_leaf(LeafNode leaf);
  void update_leaf(LeafIndex i, LeafNode leaf);
  void remove_leaf(LeafIndex i);
  void blank_direct_path(LeafIndex i);
  void truncate();

  std::optional<LeafIndex> find_leaf(const LeafNode& leaf) const;
  friend bool operator==(const RatchetTree& a, const RatchetTree& b) { return a.nodes_ == b.nodes_; }

 private:
  void resize_nodes(std::size_t n);
  // Forgets the cached hashes of x and its ancestors.
  void touch(NodeIndex x);
  const Bytes& cached_tree_hash(const CipherSuite& suite, NodeIndex x) const;
  Bytes hash_node(const CipherSuite& suite, NodeIndex x, const std::set<LeafIndex>& exclude) const;
  void append_resolution(NodeIndex x, const std::set<LeafIndex>& exclude, std::vector<NodeIndex>& out) const;
  bool subtree_blank(NodeIndex x) const;

  std::vector<std::optional<Node>> nodes_;
  // Tree hash of every node whose subtree is unchanged since it was last hashed
  // (empty when unknown), so a commit rehashes only the nodes it touched. An
  // unknown node's ancestors are always unknown too. Filled by const calls: one
  // tree must not be hashed from two threads at once.
  mutable std::vector<Bytes> hashes_;
  mutable std::uint16_t hash_suite_ = 0;
};

// Structural and cryptographic checks on a tree received from outside
// (unmerged-leaf consistency, key uniqueness, leaf signatures, parent hashes).
Result<void> validate_tree(const CipherSuite& suite, const RatchetTree& tree, ByteView group_id);

// The group-dependent checks on a leaf node about to enter the tree at `index`.
Result<void> validate_leaf_node(const CipherSuite& suite, const RatchetTree& tree, const GroupContext& context,
                                const LeafNode& leaf, LeafIndex index, LeafNodeSource expected_source,
                                std::optional<std::uint64_t> now);
// Only the checks against the group's tree and context, for a leaf whose
// stand-alone checks have passed already (the leaf of a validated key package).
Result<void> validate_leaf_node_in_group(const RatchetTree& tree, const GroupContext& context, const LeafNode& leaf,
                                         LeafIndex index);

}  // namespace mls
