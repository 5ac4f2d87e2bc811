#include "platform/kdf.h"

#include <sodium.h>

namespace qor::platform {

namespace {
constexpr unsigned long long OPS_LIMIT = 3;
constexpr std::size_t MEM_LIMIT = 64u * 1024u * 1024u;
}  // namespace

Result<util::SecretBytes> derive_argon2id_key(util::ByteView passphrase, util::ByteView salt) {
  // An empty passphrase would key every store and key file alike.
  if (passphrase.empty()) return custody_error("argon2 key derivation failed: passphrase must not be empty");
  if (salt.size() != ARGON2_SALT_LEN)
    return custody_error("argon2 key derivation failed: salt must be 16 bytes, got " + std::to_string(salt.size()));
  if (sodium_init() < 0) return custody_error("argon2 key derivation failed: libsodium could not be initialised");
  util::SecretBytes key(DERIVED_KEY_LEN);
  // libsodium's Argon2id is version 0x13 with a single lane.
  if (crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(passphrase.data()), passphrase.size(),
                    salt.data(), OPS_LIMIT, MEM_LIMIT, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    key.clear();
    return custody_error("argon2 key derivation failed: out of memory or invalid parameters");
  }
  return key;
}

}  // namespace qor::platform
