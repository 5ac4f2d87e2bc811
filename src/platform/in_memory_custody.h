#pragma once
// Key custody and pre-rotation custody that hold everything in memory.
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/key_custody.h"

namespace qor::platform {

class InMemoryKeyCustody final : public KeyCustody {
 public:
  Result<KeyHandle> generate_keypair(KeyType type) override;
  Result<Signature> sign(KeyHandle handle, util::ByteView message) override;
  Result<PublicKey> public_key(KeyHandle handle) override;
  Result<void> destroy_key(KeyHandle handle) override;
  Result<PseudonymKeypair> derive_pseudonym(KeyHandle handle, util::ByteView context_id) override;
  Result<SharedSecret> ed25519_to_x25519_agree(KeyHandle handle, const PublicKey& peer_x25519) override;
  Result<util::SecretBytes> generate_ephemeral_ed25519_seed() override;
  Result<KeyHandle> import_ed25519_signing_key(const util::SecretBytes& seed) override;

  Result<KeyType> lookup_type(KeyHandle handle);

 private:
  struct Entry {
    KeyType type;
    util::SecretBytes secret;  // Ed25519 seed or X25519 private key
    PublicKey public_key;
  };
  KeyHandle insert(KeyType type, util::SecretBytes secret);
  Result<util::SecretBytes> ed25519_seed(KeyHandle handle);

  std::atomic<std::uint64_t> next_handle_{1};
  std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> keys_;
};

class InMemoryPreRotationCustody final : public PreRotationCustody {
 public:
  PreRotationResult<std::uint64_t> store_committed_pre_rotation_key(util::SecretBytes seed,
                                                                    const PublicKey& public_key) override;
  PreRotationResult<PublicKey> committed_pre_rotation_public_key(std::uint64_t handle) override;
  PreRotationResult<util::SecretBytes> take_committed_pre_rotation_key(std::uint64_t handle) override;

 private:
  struct Entry {
    util::SecretBytes seed;
    PublicKey public_key;
  };
  std::atomic<std::uint64_t> next_handle_{0};
  std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> entries_;
};

namespace custody_detail {
// Public key of a 32-byte secret of the given type.
PublicKey public_key_of(KeyType type, util::ByteView secret);
Result<Signature> sign_with_seed(util::ByteView seed, util::ByteView message);
}  // namespace custody_detail

}  // namespace qor::platform
