#include "mls/ratchet_tree.h"

#include <algorithm>

namespace mls {

namespace tm = tree_math;

void ParentNode::encode(tls::Writer& w) const {
  w.opaque(encryption_key);
  w.opaque(parent_hash);
  tls::write_u32_vector(w, unmerged_leaves);
}

ParentNode ParentNode::decode(tls::Reader& r) {
  ParentNode p;
  p.encryption_key = r.opaque();
  p.parent_hash = r.opaque();
  p.unmerged_leaves = tls::read_u32_vector(r);
  return p;
}

void Node::encode(tls::Writer& w) const {
  if (const auto* l = std::get_if<LeafNode>(&value)) {
    w.u8(static_cast<std::uint8_t>(NodeType::leaf));
    l->encode(w);
  } else {
    w.u8(static_cast<std::uint8_t>(NodeType::parent));
    std::get<ParentNode>(value).encode(w);
  }
}

Node Node::decode(tls::Reader& r) {
  auto type = r.u8();
  if (type == 1) return Node{LeafNode::decode(r)};
  if (type == 2) return Node{ParentNode::decode(r)};
  r.fail("invalid node type " + std::to_string(type));
  return Node{ParentNode{}};
}

const Bytes& Node::encryption_key() const {
  if (const auto* l = std::get_if<LeafNode>(&value)) return l->encryption_key;
  return std::get<ParentNode>(value).encryption_key;
}

RatchetTree::RatchetTree(LeafNode first) { nodes_.emplace_back(Node{std::move(first)}); }

void RatchetTree::encode(tls::Writer& w) const {
  std::size_t end = nodes_.size();
  while (end > 0 && !nodes_[end - 1]) --end;
  w.vector([&](tls::Writer& inner) {
    for (std::size_t i = 0; i < end; ++i) {
      inner.optional(nodes_[i], [](tls::Writer& ww, const Node& n) { n.encode(ww); });
    }
  });
}

RatchetTree RatchetTree::decode(tls::Reader& r) {
  RatchetTree t;
  std::size_t index = 0;
  r.each([&](tls::Reader& body) {
    std::optional<Node> n;
    if (body.optional_present()) {
      n = Node::decode(body);
      bool leaf_slot = (index % 2) == 0;
      if (body.ok() && leaf_slot != std::holds_alternative<LeafNode>(n->value))
        body.fail("node type does not match its position in the tree");
    }
    t.nodes_.push_back(std::move(n));
    ++index;
  });
  if (!r.ok()) return t;
  if (t.nodes_.empty() || !t.nodes_.back()) {
    r.fail("ratchet tree is empty or ends in a blank node");
    return t;
  }
  if (t.nodes_.size() % 2 == 0) {
    r.fail("ratchet tree has an even number of nodes");
    return t;
  }
  if (t.nodes_.size() > (std::size_t{1} << 31)) {
    r.fail("ratchet tree too large");
    return t;
  }
  // Pad with blanks to a full tree of 2^d leaves.
  std::size_t leaves = 1;
  while (2 * leaves - 1 < t.nodes_.size()) leaves *= 2;
  t.nodes_.resize(2 * leaves - 1);
  return t;
}

const LeafNode* RatchetTree::leaf(LeafIndex i) const {
  auto x = tm::leaf_to_node(i);
  if (is_blank(x)) return nullptr;
  return std::get_if<LeafNode>(&nodes_[x]->value);
}

LeafNode* RatchetTree::leaf_mut(LeafIndex i) {
  auto x = tm::leaf_to_node(i);
  if (is_blank(x)) return nullptr;
  touch(x);
  return std::get_if<LeafNode>(&nodes_[x]->value);
}

const ParentNode* RatchetTree::parent_node(NodeIndex x) const {
  if (is_blank(x)) return nullptr;
  return std::get_if<ParentNode>(&nodes_[x]->value);
}

ParentNode* RatchetTree::parent_node_mut(NodeIndex x) {
  if (is_blank(x)) return nullptr;
  touch(x);
  return std::get_if<ParentNode>(&nodes_[x]->value);
}

void RatchetTree::resize_nodes(std::size_t n) {
  nodes_.resize(n);
  // Nodes keep their index and subtree when the tree grows or shrinks: the
  // cached hashes stay valid, and a new root starts unknown.
  if (!hashes_.empty()) hashes_.resize(n);
}

void RatchetTree::touch(NodeIndex x) {
  if (hashes_.empty() || x >= hashes_.size()) return;
  const auto n = n_leaves();
  for (std::optional<NodeIndex> p = x; p; p = tm::parent(*p, n)) {
    if (hashes_[*p].empty()) break;  // its ancestors are unknown already
    hashes_[*p].clear();
  }
}

std::vector<LeafIndex> RatchetTree::occupied_leaves() const {
  std::vector<LeafIndex> out;
  for (LeafIndex i = 0; i < n_leaves(); ++i)
    if (leaf(i)) out.push_back(i);
  return out;
}

void RatchetTree::append_resolution(NodeIndex x, const std::set<LeafIndex>& exclude,
                                    std::vector<NodeIndex>& out) const {
  if (tm::is_leaf(x)) {
    if (!is_blank(x) && !exclude.count(tm::node_to_leaf(x))) out.push_back(x);
    return;
  }
  if (is_blank(x)) {
    append_resolution(*tm::left(x), exclude, out);
    append_resolution(*tm::right(x), exclude, out);
    return;
  }
  out.push_back(x);
  for (auto u : parent_node(x)->unmerged_leaves)
    if (!exclude.count(u)) out.push_back(tm::leaf_to_node(u));
}

std::vector<NodeIndex> RatchetTree::resolution(NodeIndex x, const std::set<LeafIndex>& exclude) const {
  std::vector<NodeIndex> out;
  append_resolution(x, exclude, out);
  return out;
}

// Whether the resolution of x is empty: every node below it is blank.
bool RatchetTree::subtree_blank(NodeIndex x) const {
  if (!is_blank(x)) return false;
  if (tm::is_leaf(x)) return true;
  return subtree_blank(*tm::left(x)) && subtree_blank(*tm::right(x));
}

NodeIndex RatchetTree::copath_child(NodeIndex parent, LeafIndex leaf) const {
  auto l = *tm::left(parent);
  return tm::is_in_subtree(l, tm::leaf_to_node(leaf)) ? *tm::right(parent) : l;
}

std::vector<NodeIndex> RatchetTree::filtered_direct_path(LeafIndex leaf) const {
  std::vector<NodeIndex> out;
  for (auto p : tm::direct_path(tm::leaf_to_node(leaf), n_leaves()))
    if (!subtree_blank(copath_child(p, leaf))) out.push_back(p);
  return out;
}

Bytes RatchetTree::root_tree_hash(const CipherSuite& suite) const {
  return tree_hash(suite, tm::root(n_leaves()));
}

namespace {
// Whether a leaf of the subtree under x is in `exclude`.
bool excludes_below(NodeIndex x, const std::set<LeafIndex>& exclude) {
  if (exclude.empty()) return false;
  std::uint32_t half = (std::uint32_t{1} << tm::level(x)) - 1;
  auto first = tm::node_to_leaf(x - half);
  auto last = tm::node_to_leaf(x + half);
  auto it = exclude.lower_bound(first);
  return it != exclude.end() && *it <= last;
}
}  // namespace

Bytes RatchetTree::tree_hash(const CipherSuite& suite, NodeIndex x, const std::set<LeafIndex>& exclude) const {
  if (x >= nodes_.size() || excludes_below(x, exclude)) return hash_node(suite, x, exclude);
  return cached_tree_hash(suite, x);
}

const Bytes& RatchetTree::cached_tree_hash(const CipherSuite& suite, NodeIndex x) const {
  if (hashes_.size() != nodes_.size() || hash_suite_ != suite.id()) {
    hashes_.assign(nodes_.size(), Bytes{});
    hash_suite_ = suite.id();
  }
  if (hashes_[x].empty()) hashes_[x] = hash_node(suite, x, {});
  return hashes_[x];
}

// TreeHashInput of x; children come from the cache unless an excluded leaf lies below them.
Bytes RatchetTree::hash_node(const CipherSuite& suite, NodeIndex x, const std::set<LeafIndex>& exclude) const {
  tls::Writer w;
  if (tm::is_leaf(x)) {
    w.u8(static_cast<std::uint8_t>(NodeType::leaf));
    auto li = tm::node_to_leaf(x);
    w.u32(li);
    const LeafNode* l = exclude.count(li) ? nullptr : leaf(li);
    w.u8(l ? 1 : 0);
    if (l) l->encode(w);
  } else {
    w.u8(static_cast<std::uint8_t>(NodeType::parent));
    const ParentNode* p = parent_node(x);
    w.u8(p ? 1 : 0);
    if (p) {
      if (exclude.empty()) {
        p->encode(w);
      } else {
        ParentNode filtered = *p;
        std::erase_if(filtered.unmerged_leaves, [&](std::uint32_t u) { return exclude.count(u) > 0; });
        filtered.encode(w);
      }
    }
    w.opaque(tree_hash(suite, *tm::left(x), exclude));
    w.opaque(tree_hash(suite, *tm::right(x), exclude));
  }
  return suite.hash(w.bytes());
}

Bytes RatchetTree::parent_hash(const CipherSuite& suite, NodeIndex p, NodeIndex copath_child) const {
  const ParentNode* node = parent_node(p);
  std::set<LeafIndex> unmerged(node->unmerged_leaves.begin(), node->unmerged_leaves.end());
  tls::Writer w;
  w.opaque(node->encryption_key);
  w.opaque(node->parent_hash);
  w.opaque(tree_hash(suite, copath_child, unmerged));
  return suite.hash(w.bytes());
}

Result<void> RatchetTree::verify_parent_hashes(const CipherSuite& suite) const {
  for (NodeIndex x = 1; x < nodes_.size(); x += 2) {
    const ParentNode* p = parent_node(x);
    if (!p) continue;
    bool valid = false;
    for (int side = 0; side < 2 && !valid; ++side) {
      NodeIndex c = side == 0 ? *tm::left(x) : *tm::right(x);
      NodeIndex s = side == 0 ? *tm::right(x) : *tm::left(x);
      auto expected = parent_hash(suite, x, s);
      auto res = resolution(c);
      std::set<NodeIndex> unmerged_below;
      for (auto u : p->unmerged_leaves)
        if (tm::is_in_subtree(c, tm::leaf_to_node(u))) unmerged_below.insert(tm::leaf_to_node(u));
      for (auto d : res) {
        const Bytes* ph = nullptr;
        if (tm::is_leaf(d)) {
          const LeafNode* l = leaf(tm::node_to_leaf(d));
          if (l->leaf_node_source == LeafNodeSource::commit) ph = &l->parent_hash;
        } else {
          ph = &parent_node(d)->parent_hash;
        }
        if (!ph || *ph != expected) continue;
        std::set<NodeIndex> rest(res.begin(), res.end());
        rest.erase(d);
        if (rest == unmerged_below) {
          valid = true;
          break;
        }
      }
    }
    if (!valid) return fail("parent hash of node " + std::to_string(x) + " is not valid");
  }
  return {};
}

Bytes RatchetTree::set_path_parent_hashes(const CipherSuite& suite, LeafIndex leaf) {
  auto path = filtered_direct_path(leaf);
  Bytes above;  // the hash the next node down must carry
  for (std::size_t i = path.size(); i-- > 0;) {
    auto* p = parent_node_mut(path[i]);
    p->parent_hash = above;
    above = parent_hash(suite, path[i], copath_child(path[i], leaf));
  }
  return above;
}

LeafIndex RatchetTree::add_leaf(LeafNode leaf_node) {
  LeafIndex i = 0;
  while (i < n_leaves() && leaf(i)) ++i;
  if (i == n_leaves()) {
    auto leaves = n_leaves() == 0 ? 1 : 2 * n_leaves();
    resize_nodes(2 * leaves - 1);
  }
  auto x = tm::leaf_to_node(i);
  nodes_[x] = Node{std::move(leaf_node)};
  touch(x);
  for (auto p : tm::direct_path(x, n_leaves()))
    if (auto* pn = parent_node_mut(p)) pn->unmerged_leaves.push_back(i);
  return i;
}

void RatchetTree::blank_direct_path(LeafIndex i) {
  for (auto p : tm::direct_path(tm::leaf_to_node(i), n_leaves())) {
    nodes_[p].reset();
    touch(p);
  }
}

void RatchetTree::update_leaf(LeafIndex i, LeafNode leaf_node) {
  nodes_[tm::leaf_to_node(i)] = Node{std::move(leaf_node)};
  touch(tm::leaf_to_node(i));
  blank_direct_path(i);
}

void RatchetTree::remove_leaf(LeafIndex i) {
  nodes_[tm::leaf_to_node(i)].reset();
  touch(tm::leaf_to_node(i));
  blank_direct_path(i);
}

void RatchetTree::truncate() {
  // Halve the tree while its whole right half is blank.
  while (n_leaves() > 1) {
    auto half = n_leaves() / 2;
    bool right_blank = true;
    for (LeafIndex i = half; i < n_leaves() && right_blank; ++i) right_blank = !leaf(i);
    if (!right_blank) break;
    resize_nodes(2 * half - 1);
  }
}

std::optional<LeafIndex> RatchetTree::find_leaf(const LeafNode& l) const {
  for (LeafIndex i = 0; i < n_leaves(); ++i)
    if (const auto* x = leaf(i); x && *x == l) return i;
  return std::nullopt;
}

Result<void> validate_tree(const CipherSuite& suite, const RatchetTree& tree, ByteView group_id) {
  std::set<Bytes> encryption_keys;
  std::set<Bytes> signature_keys;
  for (NodeIndex x = 0; x < tree.n_nodes(); ++x) {
    if (tree.is_blank(x)) continue;
    const auto& key = tree.node(x)->encryption_key();
    if (!encryption_keys.insert(key).second) return fail("encryption key appears twice in the tree");
    if (tm::is_leaf(x)) {
      auto li = tm::node_to_leaf(x);
      const LeafNode* l = tree.leaf(li);
      if (!signature_keys.insert(l->signature_key).second) return fail("signature key appears twice in the tree");
      if (!l->verify(suite, group_id, li)) return fail("leaf " + std::to_string(li) + " signature is invalid");
      continue;
    }
    const ParentNode* p = tree.parent_node(x);
    for (auto u : p->unmerged_leaves) {
      auto ux = tm::leaf_to_node(u);
      if (u >= tree.n_leaves() || !tm::is_in_subtree(x, ux) || ux == x || !tree.leaf(u))
        return fail("unmerged leaf " + std::to_string(u) + " is not a member below node " + std::to_string(x));
      // Every non-blank node between the leaf and x must list it as unmerged too.
      for (auto a : tm::direct_path(ux, tree.n_leaves())) {
        if (a == x) break;
        if (const auto* ap = tree.parent_node(a);
            ap && std::find(ap->unmerged_leaves.begin(), ap->unmerged_leaves.end(), u) == ap->unmerged_leaves.end())
          return fail("unmerged leaf " + std::to_string(u) + " missing below node " + std::to_string(x));
      }
    }
  }
  return tree.verify_parent_hashes(suite);
}

Result<void> validate_leaf_node(const CipherSuite& suite, const RatchetTree& tree, const GroupContext& context,
                                const LeafNode& leaf, LeafIndex index, LeafNodeSource expected_source,
                                std::optional<std::uint64_t> now) {
  if (leaf.leaf_node_source != expected_source) return fail("leaf node has the wrong source");
  MLS_TRY(validate_leaf_node_standalone(suite, leaf, context.group_id, index, now));
  return validate_leaf_node_in_group(tree, context, leaf, index);
}

Result<void> validate_leaf_node_in_group(const RatchetTree& tree, const GroupContext& context, const LeafNode& leaf,
                                         LeafIndex index) {
  if (const auto* req = find_extension(context.extensions, extension_type::required_capabilities)) {
    auto rc = tls::decode<RequiredCapabilities>(req->extension_data);
    if (!rc) return fail("malformed required capabilities: " + rc.error());
    for (auto t : rc->extension_types)
      if (!leaf.capabilities.supports_extension(t)) return fail("leaf node lacks a required extension");
    for (auto t : rc->proposal_types)
      if (!leaf.capabilities.supports_proposal(t)) return fail("leaf node lacks a required proposal type");
    for (auto t : rc->credential_types)
      if (!leaf.capabilities.supports_credential(t)) return fail("leaf node lacks a required credential type");
  }
  for (const auto& e : context.extensions)
    if (!leaf.capabilities.supports_extension(e.extension_type))
      return fail("leaf node does not support group context extension " + std::to_string(e.extension_type));
  for (LeafIndex i = 0; i < tree.n_leaves(); ++i) {
    const LeafNode* other = tree.leaf(i);
    if (!other || i == index) continue;
    if (other->signature_key == leaf.signature_key) return fail("signature key already used in the group");
    if (other->encryption_key == leaf.encryption_key) return fail("encryption key already used in the group");
    if (!other->capabilities.supports_credential(leaf.credential.credential_type))
      return fail("a member does not support the leaf node's credential type");
    if (!leaf.capabilities.supports_credential(other->credential.credential_type))
      return fail("leaf node does not support a member's credential type");
  }
  for (NodeIndex x = 1; x < tree.n_nodes(); x += 2)
    if (const auto* p = tree.parent_node(x); p && p->encryption_key == leaf.encryption_key)
      return fail("encryption key already used in the group");
  return {};
}

}  // namespace mls
