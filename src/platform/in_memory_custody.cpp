#include "platform/in_memory_custody.h"

#include <algorithm>

#include "platform/pseudonym.h"
#include "primitives/primitives.h"

namespace qor::platform {

namespace custody_detail {

PublicKey public_key_of(KeyType type, util::ByteView secret) {
  PublicKey pk{};
  if (type == KeyType::Ed25519) {
    auto kp = primitives::ed25519_from_seed(secret);
    std::copy(kp->public_key.begin(), kp->public_key.end(), pk.begin());
  } else {
    auto p = primitives::x25519_public_from_secret(secret);
    std::copy(p->begin(), p->end(), pk.begin());
  }
  return pk;
}

Result<Signature> sign_with_seed(util::ByteView seed, util::ByteView message) {
  auto sig = primitives::ed25519_sign(seed, message);
  if (!sig || sig->size() != 64) return custody_error("signature operation failed");
  Signature out;
  std::copy(sig->begin(), sig->end(), out.begin());
  return out;
}

}  // namespace custody_detail

KeyHandle InMemoryKeyCustody::insert(KeyType type, util::SecretBytes secret) {
  KeyHandle h{next_handle_.fetch_add(1)};
  PublicKey pk = custody_detail::public_key_of(type, secret.view());
  std::lock_guard g(mu_);
  keys_.insert_or_assign(h.value, Entry{type, std::move(secret), pk});
  return h;
}

Result<KeyHandle> InMemoryKeyCustody::generate_keypair(KeyType type) {
  return insert(type, primitives::random_secret(32));
}

Result<KeyType> InMemoryKeyCustody::lookup_type(KeyHandle handle) {
  std::lock_guard g(mu_);
  auto it = keys_.find(handle.value);
  if (it == keys_.end()) return tl::unexpected(PlatformError::key_not_found());
  return it->second.type;
}

Result<PublicKey> InMemoryKeyCustody::public_key(KeyHandle handle) {
  std::lock_guard g(mu_);
  auto it = keys_.find(handle.value);
  if (it == keys_.end()) return tl::unexpected(PlatformError::key_not_found());
  return it->second.public_key;
}

Result<util::SecretBytes> InMemoryKeyCustody::ed25519_seed(KeyHandle handle) {
  std::lock_guard g(mu_);
  auto it = keys_.find(handle.value);
  if (it == keys_.end()) return tl::unexpected(PlatformError::key_not_found());
  if (it->second.type != KeyType::Ed25519)
    return tl::unexpected(PlatformError::wrong_key_type(KeyType::Ed25519, it->second.type));
  return it->second.secret;
}

Result<Signature> InMemoryKeyCustody::sign(KeyHandle handle, util::ByteView message) {
  auto seed = ed25519_seed(handle);
  if (!seed) return tl::unexpected(seed.error());
  return custody_detail::sign_with_seed(seed->view(), message);
}

Result<void> InMemoryKeyCustody::destroy_key(KeyHandle handle) {
  std::lock_guard g(mu_);
  if (keys_.erase(handle.value) == 0) return tl::unexpected(PlatformError::key_not_found());
  return {};
}

Result<PseudonymKeypair> InMemoryKeyCustody::derive_pseudonym(KeyHandle handle, util::ByteView context_id) {
  auto seed = ed25519_seed(handle);
  if (!seed) return tl::unexpected(seed.error());
  auto p = derive_pseudonym_keypair(*seed, context_id);
  PublicKey pk = p.public_key;
  KeyHandle h = insert(KeyType::Ed25519, std::move(p.seed));
  return PseudonymKeypair{pk, h};
}

Result<SharedSecret> InMemoryKeyCustody::ed25519_to_x25519_agree(KeyHandle handle, const PublicKey& peer) {
  auto seed = ed25519_seed(handle);
  if (!seed) return tl::unexpected(seed.error());
  return x25519_agree_from_ed25519(*seed, peer);
}

Result<util::SecretBytes> InMemoryKeyCustody::generate_ephemeral_ed25519_seed() { return primitives::random_secret(32); }

Result<KeyHandle> InMemoryKeyCustody::import_ed25519_signing_key(const util::SecretBytes& seed) {
  if (seed.size() != SEED_LEN)
    return custody_error("invalid Ed25519 seed: expected 32 bytes, got " + std::to_string(seed.size()));
  PublicKey pk = custody_detail::public_key_of(KeyType::Ed25519, seed.view());
  {
    std::lock_guard g(mu_);
    for (const auto& [h, e] : keys_)
      if (e.type == KeyType::Ed25519 && e.public_key == pk) return KeyHandle{h};
  }
  return insert(KeyType::Ed25519, seed);
}

PreRotationResult<std::uint64_t> InMemoryPreRotationCustody::store_committed_pre_rotation_key(
    util::SecretBytes seed, const PublicKey& public_key) {
  std::uint64_t h = next_handle_.fetch_add(1);
  std::lock_guard g(mu_);
  entries_.insert_or_assign(h, Entry{std::move(seed), public_key});
  return h;
}

PreRotationResult<PublicKey> InMemoryPreRotationCustody::committed_pre_rotation_public_key(std::uint64_t handle) {
  std::lock_guard g(mu_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return tl::unexpected(PreRotationCustodyError(PreRotationCustodyError::Kind::HandleNotFound));
  return it->second.public_key;
}

PreRotationResult<util::SecretBytes> InMemoryPreRotationCustody::take_committed_pre_rotation_key(std::uint64_t handle) {
  std::lock_guard g(mu_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return tl::unexpected(PreRotationCustodyError(PreRotationCustodyError::Kind::HandleNotFound));
  util::SecretBytes seed = std::move(it->second.seed);
  entries_.erase(it);
  return seed;
}

}  // namespace qor::platform
