#pragma once
// Passphrase to key, shared by the encrypted database and the key file.
#include "bytes/secret_bytes.h"
#include "platform/error.h"

namespace qor::platform {

constexpr std::size_t ARGON2_SALT_LEN = 16;
constexpr std::size_t DERIVED_KEY_LEN = 32;

// Argon2id v1.3, 64 MiB, 3 passes, 1 lane, 32-byte output. Refuses an empty
// passphrase and a salt that is not 16 bytes (CustodyError).
Result<util::SecretBytes> derive_argon2id_key(util::ByteView passphrase, util::ByteView salt);

}  // namespace qor::platform
