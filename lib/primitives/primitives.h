#pragma once
// Thin, checked wrappers over libsodium and OpenSSL. Nothing here is a
// primitive of our own: each function calls one library routine.
// Secret outputs come back in wiping containers.
#include <array>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"

namespace primitives {

using util::Bytes;
using util::ByteView;
using util::SecretBytes;
template <class T>
using Result = tl::expected<T, std::string>;

constexpr std::size_t SHA256_LEN = 32;
constexpr std::size_t ED25519_PUBLIC_LEN = 32;
constexpr std::size_t ED25519_SEED_LEN = 32;
constexpr std::size_t ED25519_SIGNATURE_LEN = 64;
constexpr std::size_t X25519_LEN = 32;
constexpr std::size_t AES_GCM_NONCE_LEN = 12;
constexpr std::size_t AES_GCM_TAG_LEN = 16;

// Fills with the operating system's random source.
void random_fill(std::span<std::uint8_t> out);
Bytes random_bytes(std::size_t n);
SecretBytes random_secret(std::size_t n);

std::array<std::uint8_t, 32> sha256(ByteView data);
std::array<std::uint8_t, 64> sha512(ByteView data);
Bytes sha256_bytes(ByteView data);

// Streaming SHA-256 for hashes built from many parts.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256& update(ByteView data);
  std::array<std::uint8_t, 32> finish();

 private:
  void* ctx_;
};

Bytes hmac_sha256(ByteView key, ByteView data);

// RFC 5869 with SHA-256.
SecretBytes hkdf_extract(ByteView salt, ByteView ikm);
Result<SecretBytes> hkdf_expand(ByteView prk, ByteView info, std::size_t length);
Result<SecretBytes> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::size_t length);

// AES-GCM with a 16- or 32-byte key, 12-byte nonce and 16-byte tag appended.
Result<Bytes> aes_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
Result<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext_and_tag);

// RFC 3394 AES key wrap with the default IV; 16-, 24- or 32-byte key encryption keys.
Result<Bytes> aes_key_wrap(ByteView kek, ByteView key);
Result<SecretBytes> aes_key_unwrap(ByteView kek, ByteView wrapped);

struct X25519KeyPair {
  SecretBytes secret;  // 32 bytes
  Bytes public_key;    // 32 bytes
};
X25519KeyPair x25519_generate();
Result<Bytes> x25519_public_from_secret(ByteView secret);
// Refuses keys of the wrong length and an all-zero shared secret (a small-order peer key).
Result<SecretBytes> x25519(ByteView secret, ByteView peer_public);

struct Ed25519KeyPair {
  SecretBytes secret;  // libsodium form: seed followed by the public key, 64 bytes
  Bytes public_key;    // 32 bytes
};
Ed25519KeyPair ed25519_generate();
Result<Ed25519KeyPair> ed25519_from_seed(ByteView seed);
// secret is the 64-byte libsodium form or a 32-byte seed.
Result<Bytes> ed25519_sign(ByteView secret, ByteView message);
// Strict verification: canonical S, no small-order or non-canonical public keys.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);
// Whether 32 bytes decode as a point of the curve (small-order points included).
bool ed25519_point_decodes(ByteView encoded);
// Whether 32 bytes are a scalar below the group order (the S half of a
// signature that strict verification accepts).
bool ed25519_scalar_is_canonical(ByteView scalar);
Result<Bytes> ed25519_public_to_x25519(ByteView ed_public);
Result<SecretBytes> ed25519_secret_to_x25519(ByteView ed_secret);

}  // namespace primitives
