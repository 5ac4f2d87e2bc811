#pragma once
// Cipher suites and the labelled cryptographic helpers every other part of the
// protocol builds on (hashing with labels, key derivation with labels, signing
// and public-key encryption with labels).
#include <cstdint>
#include <string_view>

#include "mls/common.h"
#include "mls/tls_codec.h"

namespace mls {

enum class CipherSuiteId : std::uint16_t {
  MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519 = 0x0001,
};

constexpr std::uint16_t PROTOCOL_VERSION_MLS10 = 1;

struct HpkeKeyPair {
  SecretBytes private_key;
  Bytes public_key;
};

struct SignatureKeyPair {
  SecretBytes private_key;  // the 32-byte Ed25519 seed
  Bytes public_key;
};

struct HpkeCiphertext {
  Bytes kem_output;
  Bytes ciphertext;
  void encode(tls::Writer& w) const;
  static HpkeCiphertext decode(tls::Reader& r);
};

// An Ed25519 signature private key expanded once (seed and derived public
// key), so that signing many messages does not derive the key pair each time.
class PreparedSigner {
 public:
  PreparedSigner() = default;
  // Takes the 32-byte seed or the 64-byte form (whose public half is derived again, never trusted).
  static Result<PreparedSigner> from_private_key(ByteView private_key);
  bool empty() const { return expanded_.empty(); }

 private:
  friend class CipherSuite;
  SecretBytes expanded_;
};

class CipherSuite {
 public:
  CipherSuite() = default;
  static Result<CipherSuite> from_id(std::uint16_t id);
  static CipherSuite default_suite() { return CipherSuite(CipherSuiteId::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519); }
  std::uint16_t id() const { return static_cast<std::uint16_t>(id_); }

  std::size_t hash_size() const { return 32; }
  std::size_t secret_size() const { return 32; }
  std::size_t aead_key_size() const { return 16; }
  std::size_t aead_nonce_size() const { return 12; }

  Bytes hash(ByteView data) const;
  Bytes mac(ByteView key, ByteView data) const;
  bool verify_mac(ByteView key, ByteView data, ByteView tag) const;
  SecretBytes extract(ByteView salt, ByteView ikm) const;
  Result<SecretBytes> expand(ByteView prk, ByteView info, std::size_t length) const;
  Result<Bytes> aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) const;
  Result<Bytes> aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) const;

  SignatureKeyPair generate_signature_key_pair() const;
  Result<Bytes> signature_public_key(ByteView private_key) const;
  Result<Bytes> sign(ByteView private_key, ByteView message) const;
  bool verify(ByteView public_key, ByteView message, ByteView signature) const;

  HpkeKeyPair generate_hpke_key_pair() const;
  Result<HpkeKeyPair> derive_hpke_key_pair(ByteView ikm) const;
  Result<HpkeCiphertext> hpke_seal(ByteView public_key, ByteView info, ByteView aad, ByteView plaintext) const;
  Result<Bytes> hpke_open(ByteView private_key, ByteView info, ByteView aad, const HpkeCiphertext& ct) const;

  // RefHash(label, value) = Hash(RefHashInput{label, value}).
  Bytes ref_hash(std::string_view label, ByteView value) const;
  Result<SecretBytes> expand_with_label(ByteView secret, std::string_view label, ByteView context,
                                        std::size_t length) const;
  Result<SecretBytes> derive_secret(ByteView secret, std::string_view label) const;
  Result<SecretBytes> derive_tree_secret(ByteView secret, std::string_view label, std::uint32_t generation,
                                         std::size_t length) const;
  Result<Bytes> sign_with_label(ByteView private_key, std::string_view label, ByteView content) const;
  Result<Bytes> sign_with_label(const PreparedSigner& signer, std::string_view label, ByteView content) const;
  bool verify_with_label(ByteView public_key, std::string_view label, ByteView content, ByteView signature) const;
  Result<HpkeCiphertext> encrypt_with_label(ByteView public_key, std::string_view label, ByteView context,
                                            ByteView plaintext) const;
  Result<Bytes> decrypt_with_label(ByteView private_key, std::string_view label, ByteView context,
                                   const HpkeCiphertext& ct) const;

  friend bool operator==(const CipherSuite& a, const CipherSuite& b) { return a.id_ == b.id_; }

 private:
  explicit CipherSuite(CipherSuiteId id) : id_(id) {}
  CipherSuiteId id_ = CipherSuiteId::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519;
};

// The "MLS 1.0 " prefix every label carries.
std::string mls_label(std::string_view label);

}  // namespace mls
