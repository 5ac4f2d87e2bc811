#include "mls/secret_tree.h"

namespace mls {

Result<KeyAndNonce> HashRatchet::derive_current() {
  KeyAndNonce out;
  out.generation = next_generation_;
  MLS_ASSIGN(out.key, suite_.derive_tree_secret(secret_.view(), "key", next_generation_, suite_.aead_key_size()));
  MLS_ASSIGN(out.nonce,
             suite_.derive_tree_secret(secret_.view(), "nonce", next_generation_, suite_.aead_nonce_size()));
  MLS_ASSIGN(auto following,
             suite_.derive_tree_secret(secret_.view(), "secret", next_generation_, suite_.secret_size()));
  secret_ = std::move(following);
  ++next_generation_;
  return out;
}

Result<KeyAndNonce> HashRatchet::next() {
  if (next_generation_ == UINT32_MAX) return fail("ratchet exhausted");
  return derive_current();
}

Result<KeyAndNonce> HashRatchet::get(std::uint32_t generation, const RatchetConfig& config) {
  if (generation < next_generation_) {
    auto it = skipped_.find(generation);
    if (it == skipped_.end())
      return fail("key for generation " + std::to_string(generation) + " already used or expired");
    auto out = std::move(it->second);
    skipped_.erase(it);
    return out;
  }
  if (generation - next_generation_ > config.maximum_forward_distance)
    return fail("generation " + std::to_string(generation) + " too far ahead of the ratchet");
  while (next_generation_ < generation) {
    MLS_ASSIGN(auto skipped, derive_current());
    skipped_.emplace(skipped.generation, std::move(skipped));
    while (skipped_.size() > config.out_of_order_tolerance) skipped_.erase(skipped_.begin());
  }
  return derive_current();
}

void HashRatchet::encode(tls::Writer& w) const {
  w.opaque(secret_.view());
  w.u32(next_generation_);
  w.vector([&](tls::Writer& inner) {
    for (const auto& [gen, kn] : skipped_) {
      inner.u32(gen);
      inner.opaque(kn.key.view());
      inner.opaque(kn.nonce.view());
    }
  });
}

HashRatchet HashRatchet::decode(tls::Reader& r, CipherSuite suite) {
  HashRatchet h;
  h.suite_ = suite;
  auto secret = r.opaque();
  h.secret_ = SecretBytes::take(secret);
  h.next_generation_ = r.u32();
  r.each([&](tls::Reader& body) {
    KeyAndNonce kn;
    kn.generation = body.u32();
    auto key = body.opaque();
    auto nonce = body.opaque();
    kn.key = SecretBytes::take(key);
    kn.nonce = SecretBytes::take(nonce);
    h.skipped_.emplace(kn.generation, std::move(kn));
  });
  return h;
}

SecretTree::SecretTree(CipherSuite suite, ByteView encryption_secret, std::uint32_t n_leaves, RatchetConfig config)
    : suite_(suite), config_(config), n_leaves_(n_leaves) {
  node_secrets_.emplace(tree_math::root(n_leaves), SecretBytes(encryption_secret));
}

Result<HashRatchet*> SecretTree::ratchet(tree_math::LeafIndex leaf, RatchetType type) {
  if (leaf >= n_leaves_) return fail("leaf index " + std::to_string(leaf) + " outside the secret tree");
  auto found = ratchets_.find(leaf);
  if (found == ratchets_.end()) {
    // Walk down from the nearest ancestor whose secret is still held,
    // deriving both children and erasing each consumed parent secret.
    auto target = tree_math::leaf_to_node(leaf);
    auto path = tree_math::direct_path(target, n_leaves_);
    path.insert(path.begin(), target);
    std::size_t start = path.size();
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (node_secrets_.count(path[i])) {
        start = i;
        break;
      }
    }
    if (start == path.size()) return fail("secret tree has no secret left for leaf " + std::to_string(leaf));
    for (std::size_t i = start; i > 0; --i) {
      auto node = path[i];
      auto secret = std::move(node_secrets_[node]);
      node_secrets_.erase(node);
      MLS_ASSIGN(auto l, suite_.expand_with_label(secret.view(), "tree", util::as_bytes("left"), suite_.secret_size()));
      MLS_ASSIGN(auto r,
                 suite_.expand_with_label(secret.view(), "tree", util::as_bytes("right"), suite_.secret_size()));
      node_secrets_[*tree_math::left(node)] = std::move(l);
      node_secrets_[*tree_math::right(node)] = std::move(r);
    }
    auto leaf_secret = std::move(node_secrets_[target]);
    node_secrets_.erase(target);
    MLS_ASSIGN(auto hs, suite_.expand_with_label(leaf_secret.view(), "handshake", {}, suite_.secret_size()));
    MLS_ASSIGN(auto app, suite_.expand_with_label(leaf_secret.view(), "application", {}, suite_.secret_size()));
    found = ratchets_.emplace(leaf, std::make_pair(HashRatchet(suite_, std::move(hs)), HashRatchet(suite_, std::move(app))))
                .first;
  }
  return type == RatchetType::handshake ? &found->second.first : &found->second.second;
}

Result<KeyAndNonce> SecretTree::next(tree_math::LeafIndex leaf, RatchetType type) {
  MLS_ASSIGN(auto* r, ratchet(leaf, type));
  return r->next();
}

Result<KeyAndNonce> SecretTree::get(tree_math::LeafIndex leaf, RatchetType type, std::uint32_t generation) {
  MLS_ASSIGN(auto* r, ratchet(leaf, type));
  return r->get(generation, config_);
}

void SecretTree::encode(tls::Writer& w) const {
  w.u32(n_leaves_);
  w.vector([&](tls::Writer& inner) {
    for (const auto& [node, secret] : node_secrets_) {
      inner.u32(node);
      inner.opaque(secret.view());
    }
  });
  w.vector([&](tls::Writer& inner) {
    for (const auto& [leaf, pair] : ratchets_) {
      inner.u32(leaf);
      pair.first.encode(inner);
      pair.second.encode(inner);
    }
  });
}

SecretTree SecretTree::decode(tls::Reader& r, CipherSuite suite, RatchetConfig config) {
  SecretTree t;
  t.suite_ = suite;
  t.config_ = config;
  t.n_leaves_ = r.u32();
  r.each([&](tls::Reader& body) {
    auto node = body.u32();
    auto secret = body.opaque();
    t.node_secrets_[node] = SecretBytes::take(secret);
  });
  r.each([&](tls::Reader& body) {
    auto leaf = body.u32();
    auto hs = HashRatchet::decode(body, suite);
    auto app = HashRatchet::decode(body, suite);
    t.ratchets_.emplace(leaf, std::make_pair(std::move(hs), std::move(app)));
  });
  return t;
}

}  // namespace mls
