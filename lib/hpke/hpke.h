#pragma once
// Hybrid Public Key Encryption (RFC 9180), base mode only, for the one suite
// DHKEM(X25519, HKDF-SHA256) / HKDF-SHA256 / AES-128-GCM. Every primitive comes
// from lib/primitives; this file only composes them as the RFC lays out.
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"

namespace hpke {

constexpr std::size_t N_SECRET = 32;  // KEM shared secret
constexpr std::size_t N_ENC = 32;     // encapsulated key
constexpr std::size_t N_PK = 32;
constexpr std::size_t N_SK = 32;
constexpr std::size_t N_K = 16;   // AEAD key
constexpr std::size_t N_N = 12;   // AEAD nonce
constexpr std::size_t N_T = 16;   // AEAD tag
constexpr std::size_t N_H = 32;   // KDF output

struct Error {
  enum class Code {
    InvalidKey,           // wrong length, or a Diffie-Hellman result of all zeros
    DeriveKeyPair,        // input keying material unusable
    Seal,                 // the AEAD refused to encrypt
    Open,                 // authentication failed
    MessageLimitReached,  // the context's sequence number is spent
    Export,               // exporter length out of range
  };
  Code code;
  std::string message;
};

template <class T>
using Result = tl::expected<T, Error>;

struct KeyPair {
  util::SecretBytes private_key;
  util::Bytes public_key;
};

// DeriveKeyPair of the KEM (deterministic from ikm).
Result<KeyPair> derive_key_pair(util::ByteView ikm);
KeyPair generate_key_pair();

// One encryption context after setup. Sealing and opening advance the
// sequence number; a context refuses further use rather than reuse a nonce.
class Context {
 public:
  Context(util::SecretBytes key, util::SecretBytes base_nonce, util::SecretBytes exporter_secret,
          std::uint64_t sequence_number = 0);

  Result<util::Bytes> seal(util::ByteView aad, util::ByteView plaintext);
  Result<util::Bytes> open(util::ByteView aad, util::ByteView ciphertext);
  Result<util::SecretBytes> export_secret(util::ByteView exporter_context, std::size_t length) const;

  std::uint64_t sequence_number() const { return seq_; }
  const util::SecretBytes& key() const { return key_; }
  const util::SecretBytes& base_nonce() const { return base_nonce_; }
  const util::SecretBytes& exporter_secret() const { return exporter_secret_; }

 private:
  util::SecretBytes compute_nonce() const;
  Result<void> increment();

  util::SecretBytes key_;
  util::SecretBytes base_nonce_;
  util::SecretBytes exporter_secret_;
  std::uint64_t seq_;
};

struct Setup {
  util::Bytes enc;
  Context ctx;
};

Result<Setup> setup_base_s(util::ByteView pk_r, util::ByteView info);
// Deterministic sender setup, for known-answer tests: the ephemeral key pair
// comes from ikm_e (through derive_key_pair) or is given outright.
Result<Setup> setup_base_s_with_ephemeral(util::ByteView pk_r, util::ByteView info, util::ByteView ikm_e);
Result<Setup> setup_base_s_with_ephemeral(util::ByteView pk_r, util::ByteView info, const KeyPair& ephemeral);
Result<Context> setup_base_r(util::ByteView enc, util::ByteView sk_r, util::ByteView info);
// Receiver setup when the Diffie-Hellman result was computed elsewhere (for
// example by a key holder that never hands out the private key).
Result<Context> setup_base_r_from_dh(util::ByteView dh, util::ByteView pk_r, util::ByteView enc,
                                     util::ByteView info);

struct Sealed {
  util::Bytes enc;
  util::Bytes ct;
};
Result<Sealed> seal_base(util::ByteView pk_r, util::ByteView info, util::ByteView aad, util::ByteView pt);
Result<util::Bytes> open_base(util::ByteView enc, util::ByteView sk_r, util::ByteView info, util::ByteView aad,
                              util::ByteView ct);

// Building blocks, public for known-answer tests and for callers that frame
// the steps themselves. `suite_id` is the 5-byte KEM or 10-byte HPKE identifier.
util::Bytes kem_suite_id();
util::Bytes hpke_suite_id();
util::SecretBytes labeled_extract(util::ByteView salt, util::ByteView suite_id, std::string_view label,
                                  util::ByteView ikm);
Result<util::SecretBytes> labeled_expand(util::ByteView prk, util::ByteView suite_id, std::string_view label,
                                         util::ByteView info, std::size_t length);
// ExtractAndExpand of the KEM: dh and kem_context (enc || pkR) to the shared secret.
Result<util::SecretBytes> extract_and_expand(util::ByteView dh, util::ByteView kem_context);
// KeySchedule in base mode.
Result<Context> key_schedule_base(util::ByteView shared_secret, util::ByteView info);

}  // namespace hpke
