#pragma once
// Per-context pseudonym keys derived from an identity's Ed25519 seed.
#include <cstdint>
#include <optional>

#include "bytes/secret_bytes.h"
#include "platform/key_custody.h"

namespace qor::platform {

struct PseudonymSigningKey {
  util::SecretBytes seed;  // 32 bytes
  PublicKey public_key;
};

// HMAC-SHA256 keyed with HKDF-SHA256(salt "lum-marigolds-harbor-w4", seed)
// over context_id [|| counter BE] || "qor-pseudonym"[-v2]; the result is the
// pseudonym's Ed25519 seed. Deterministic; cannot fail for a 32-byte seed.
PseudonymSigningKey derive_pseudonym_keypair(const util::SecretBytes& identity_seed, util::ByteView context_id,
                                             std::optional<std::uint64_t> counter = std::nullopt);

}  // namespace qor::platform
