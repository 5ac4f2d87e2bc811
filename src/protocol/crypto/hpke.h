#pragma once
// The system's HPKE: RFC 9180 base mode, DHKEM(X25519, HKDF-SHA256),
// HKDF-SHA256, AES-128-GCM, one message per encapsulation and no export.
// Built on lib/hpke; this layer fixes the single-shot use and the error texts.
#include <array>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"

namespace qor::protocol::crypto::hpke {

struct HpkeError {
  enum class Kind { InvalidKeyMaterial, OpenFailed, SealFailed };
  Kind kind;
  std::string detail;
  std::string message() const;
};

template <class T>
using Result = tl::expected<T, HpkeError>;

struct Sealed {
  util::Bytes enc;         // 32 bytes
  util::Bytes ciphertext;  // plaintext length + 16
};

// AEAD key and base nonce of one encapsulation.
struct KeyScheduleOutput {
  util::SecretBytes key;         // 16 bytes
  util::SecretBytes base_nonce;  // 12 bytes
};

Result<Sealed> seal(util::ByteView pk_r, util::ByteView info, util::ByteView aad, util::ByteView plaintext);
// Deterministic form for known-answer tests: the ephemeral private key is given.
Result<Sealed> seal_with_ephemeral(util::ByteView pk_r, util::ByteView info, util::ByteView aad,
                                   util::ByteView plaintext, util::ByteView ephemeral_sk);
Result<util::Bytes> open(util::ByteView sk_r, util::ByteView enc, util::ByteView info, util::ByteView aad,
                         util::ByteView ciphertext);
// Opening when the X25519 agreement was done by whoever holds the private key.
Result<util::Bytes> decap_and_open(util::ByteView dh, util::ByteView pk_r, util::ByteView enc, util::ByteView info,
                                   util::ByteView aad, util::ByteView ciphertext);

// Building blocks.
util::SecretBytes labeled_extract(util::ByteView salt, util::ByteView suite_id, std::string_view label,
                                  util::ByteView ikm);
Result<util::SecretBytes> labeled_expand(util::ByteView prk, util::ByteView suite_id, std::string_view label,
                                         util::ByteView info, std::size_t length);
Result<util::SecretBytes> dhkem_extract_and_expand(util::ByteView dh, util::ByteView kem_context);
Result<KeyScheduleOutput> key_schedule_base(util::ByteView shared_secret, util::ByteView info);

}  // namespace qor::protocol::crypto::hpke
