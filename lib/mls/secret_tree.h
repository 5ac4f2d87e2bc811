#pragma once
// The secret tree: per-member hash ratchets for handshake and application
// messages, derived from the epoch's encryption secret. Secrets are erased as
// soon as they have been used or their children derived.
#include <cstdint>
#include <map>

#include "mls/common.h"
#include "mls/crypto.h"
#include "mls/tree_math.h"

namespace mls {

struct RatchetConfig {
  // How many skipped generations of one ratchet keep their keys for late messages.
  std::uint32_t out_of_order_tolerance = 5;
  // How far ahead of the ratchet a received generation may lie.
  std::uint32_t maximum_forward_distance = 1000;
};

enum class RatchetType : std::uint8_t { handshake = 0, application = 1 };

struct KeyAndNonce {
  std::uint32_t generation = 0;
  SecretBytes key;
  SecretBytes nonce;
};

class HashRatchet {
 public:
  HashRatchet() = default;
  HashRatchet(CipherSuite suite, SecretBytes secret) : suite_(suite), secret_(std::move(secret)) {}
  // The key of the next generation, for sending.
  Result<KeyAndNonce> next();
  // The key of a given generation, for receiving; each key is handed out once.
  Result<KeyAndNonce> get(std::uint32_t generation, const RatchetConfig& config);
  std::uint32_t next_generation() const { return next_generation_; }
  void encode(tls::Writer& w) const;
  static HashRatchet decode(tls::Reader& r, CipherSuite suite);

 private:
  Result<KeyAndNonce> derive_current();
  CipherSuite suite_;
  SecretBytes secret_;
  std::uint32_t next_generation_ = 0;
  std::map<std::uint32_t, KeyAndNonce> skipped_;
};

class SecretTree {
 public:
  SecretTree() = default;
  SecretTree(CipherSuite suite, ByteView encryption_secret, std::uint32_t n_leaves, RatchetConfig config = {});
  Result<KeyAndNonce> next(tree_math::LeafIndex leaf, RatchetType type);
  Result<KeyAndNonce> get(tree_math::LeafIndex leaf, RatchetType type, std::uint32_t generation);
  std::uint32_t n_leaves() const { return n_leaves_; }
  const RatchetConfig& config() const { return config_; }
  // The ratchet of one sender, for callers that must undo a step on failure.
  Result<HashRatchet*> ratchet(tree_math::LeafIndex leaf, RatchetType type);
  void encode(tls::Writer& w) const;
  static SecretTree decode(tls::Reader& r, CipherSuite suite, RatchetConfig config);

 private:
  CipherSuite suite_;
  RatchetConfig config_;
  std::uint32_t n_leaves_ = 0;
  std::map<tree_math::NodeIndex, SecretBytes> node_secrets_;
  std::map<tree_math::LeafIndex, std::pair<HashRatchet, HashRatchet>> ratchets_;
};

}  // namespace mls
