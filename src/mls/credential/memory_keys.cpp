#include "mls/credential/memory_keys.h"

#include <algorithm>

#include "primitives/primitives.h"

namespace qor::mls::credential {

void InMemoryMemberKeys::generate(const std::string& did, did::SigningKeyId key_id) {
  auto pair = primitives::ed25519_generate();
  (void)add(did, key_id, pair.secret.view().first(32));
}

bool InMemoryMemberKeys::add(const std::string& did, did::SigningKeyId key_id, util::ByteView seed) {
  auto pair = primitives::ed25519_from_seed(seed);
  if (!pair) return false;
  Key k;
  std::copy_n(pair->public_key.begin(), k.public_key.size(), k.public_key.begin());
  k.secret = std::move(pair->secret);
  std::lock_guard lock(mutex_);
  keys_.insert_or_assign({did, key_id}, std::move(k));
  return true;
}

void InMemoryMemberKeys::forget_private(const std::string& did, did::SigningKeyId key_id) {
  std::lock_guard lock(mutex_);
  if (auto it = keys_.find(std::pair{did, key_id}); it != keys_.end()) it->second.secret = util::SecretBytes();
}

void InMemoryMemberKeys::remove(const std::string& did, did::SigningKeyId key_id) {
  std::lock_guard lock(mutex_);
  keys_.erase(std::pair{did, key_id});
}

tl::expected<did::PublicKey, std::string> InMemoryMemberKeys::resolve(std::string_view did,
                                                                      did::SigningKeyId key_id) const {
  std::lock_guard lock(mutex_);
  auto it = keys_.find(std::pair{std::string(did), key_id});
  if (it == keys_.end()) return tl::unexpected(std::string("unknown DID key"));
  return it->second.public_key;
}

tl::expected<util::Bytes, std::string> InMemoryMemberKeys::sign_binding(std::string_view did, did::SigningKeyId key_id,
                                                                        util::ByteView preimage) const {
  std::lock_guard lock(mutex_);
  auto it = keys_.find(std::pair{std::string(did), key_id});
  if (it == keys_.end() || it->second.secret.empty()) return tl::unexpected(std::string("no private key held for this DID"));
  auto sig = primitives::ed25519_sign(it->second.secret.view(), preimage);
  if (!sig) return tl::unexpected(sig.error());
  return std::move(*sig);
}

}  // namespace qor::mls::credential
