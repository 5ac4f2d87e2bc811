#pragma once
// Array-based left-balanced binary tree arithmetic. Leaves sit at even node
// indices, parents at odd ones; a tree of n leaves has 2n - 1 nodes.
#include <cstdint>
#include <optional>
#include <vector>

namespace mls::tree_math {

using NodeIndex = std::uint32_t;
using LeafIndex = std::uint32_t;

inline NodeIndex leaf_to_node(LeafIndex leaf) { return 2 * leaf; }
inline LeafIndex node_to_leaf(NodeIndex node) { return node / 2; }
inline bool is_leaf(NodeIndex x) { return (x & 1) == 0; }

std::uint32_t log2(std::uint32_t x);
// Level of a node: 0 for leaves, k when the index ends in k one-bits.
std::uint32_t level(NodeIndex x);
std::uint32_t node_width(std::uint32_t n_leaves);
NodeIndex root(std::uint32_t n_leaves);
// Children of a parent node; none for a leaf.
std::optional<NodeIndex> left(NodeIndex x);
std::optional<NodeIndex> right(NodeIndex x);
// Parent and sibling within a tree of n_leaves; none for the root.
std::optional<NodeIndex> parent(NodeIndex x, std::uint32_t n_leaves);
std::optional<NodeIndex> sibling(NodeIndex x, std::uint32_t n_leaves);
// Ancestors of x from its parent up to and including the root.
std::vector<NodeIndex> direct_path(NodeIndex x, std::uint32_t n_leaves);
// The sibling of x and of each node of its direct path except the root.
std::vector<NodeIndex> copath(NodeIndex x, std::uint32_t n_leaves);
bool is_in_subtree(NodeIndex subtree_root, NodeIndex x);
NodeIndex common_ancestor(NodeIndex a, NodeIndex b);

}  // namespace mls::tree_math
