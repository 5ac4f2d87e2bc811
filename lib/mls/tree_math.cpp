#include "mls/tree_math.h"

namespace mls::tree_math {

std::uint32_t log2(std::uint32_t x) {
  if (x == 0) return 0;
  std::uint32_t k = 0;
  while ((x >> k) > 0) ++k;
  return k - 1;
}

std::uint32_t level(NodeIndex x) {
  if ((x & 1) == 0) return 0;
  std::uint32_t k = 0;
  while (((x >> k) & 1) == 1) ++k;
  return k;
}

std::uint32_t node_width(std::uint32_t n_leaves) { return n_leaves == 0 ? 0 : 2 * (n_leaves - 1) + 1; }

NodeIndex root(std::uint32_t n_leaves) {
  auto w = node_width(n_leaves);
  return (std::uint32_t{1} << log2(w)) - 1;
}

std::optional<NodeIndex> left(NodeIndex x) {
  auto k = level(x);
  if (k == 0) return std::nullopt;
  return x ^ (std::uint32_t{1} << (k - 1));
}

std::optional<NodeIndex> right(NodeIndex x) {
  auto k = level(x);
  if (k == 0) return std::nullopt;
  return x ^ (std::uint32_t{3} << (k - 1));
}

namespace {
NodeIndex parent_step(NodeIndex x) {
  auto k = level(x);
  std::uint32_t b = (x >> (k + 1)) & 1;
  return (x | (std::uint32_t{1} << k)) ^ (b << (k + 1));
}
}  // namespace

std::optional<NodeIndex> parent(NodeIndex x, std::uint32_t n_leaves) {
  if (x == root(n_leaves) || x >= node_width(n_leaves)) return std::nullopt;
  auto p = parent_step(x);
  while (p >= node_width(n_leaves)) p = parent_step(p);
  return p;
}

std::optional<NodeIndex> sibling(NodeIndex x, std::uint32_t n_leaves) {
  auto p = parent(x, n_leaves);
  if (!p) return std::nullopt;
  auto l = *left(*p);
  return x == l ? *right(*p) : l;
}

std::vector<NodeIndex> direct_path(NodeIndex x, std::uint32_t n_leaves) {
  std::vector<NodeIndex> out;
  auto p = parent(x, n_leaves);
  while (p) {
    out.push_back(*p);
    p = parent(*p, n_leaves);
  }
  return out;
}

std::vector<NodeIndex> copath(NodeIndex x, std::uint32_t n_leaves) {
  std::vector<NodeIndex> out;
  auto s = sibling(x, n_leaves);
  for (auto p : direct_path(x, n_leaves)) {
    if (s) out.push_back(*s);
    s = sibling(p, n_leaves);
  }
  return out;
}

bool is_in_subtree(NodeIndex subtree_root, NodeIndex x) {
  auto k = level(subtree_root);
  // The subtree of a node at level k spans 2^(k+1) - 1 consecutive indices centred on it.
  std::uint32_t half = (std::uint32_t{1} << k) - 1;
  return x + half >= subtree_root && x <= subtree_root + half;
}

NodeIndex common_ancestor(NodeIndex a, NodeIndex b) {
  auto la = level(a) + 1;
  auto lb = level(b) + 1;
  if (la <= lb && (a >> lb) == (b >> lb)) return b;
  if (lb <= la && (a >> la) == (b >> la)) return a;
  // Otherwise the ancestor is where the high bits first agree.
  std::uint32_t k = 0;
  while (a != b) {
    a >>= 1;
    b >>= 1;
    ++k;
  }
  return (a << k) + (std::uint32_t{1} << (k - 1)) - 1;
}

}  // namespace mls::tree_math
