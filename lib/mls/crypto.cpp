#include "mls/crypto.h"

#include "bytes/bytes.h"
#include "hpke/hpke.h"
#include "primitives/primitives.h"

namespace mls {

std::string mls_label(std::string_view label) { return "MLS 1.0 " + std::string(label); }

void HpkeCiphertext::encode(tls::Writer& w) const {
  w.opaque(kem_output);
  w.opaque(ciphertext);
}

HpkeCiphertext HpkeCiphertext::decode(tls::Reader& r) {
  HpkeCiphertext c;
  c.kem_output = r.opaque();
  c.ciphertext = r.opaque();
  return c;
}

Result<CipherSuite> CipherSuite::from_id(std::uint16_t id) {
  if (id == static_cast<std::uint16_t>(CipherSuiteId::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519))
    return CipherSuite(CipherSuiteId::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519);
  return fail("unsupported cipher suite " + std::to_string(id));
}

Bytes CipherSuite::hash(ByteView data) const { return primitives::sha256_bytes(data); }

Bytes CipherSuite::mac(ByteView key, ByteView data) const { return primitives::hmac_sha256(key, data); }

bool CipherSuite::verify_mac(ByteView key, ByteView data, ByteView tag) const {
  return util::equal_constant_time(mac(key, data), tag);
}

SecretBytes CipherSuite::extract(ByteView salt, ByteView ikm) const { return primitives::hkdf_extract(salt, ikm); }

Result<SecretBytes> CipherSuite::expand(ByteView prk, ByteView info, std::size_t length) const {
  return primitives::hkdf_expand(prk, info, length);
}

Result<Bytes> CipherSuite::aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) const {
  return primitives::aes_gcm_seal(key, nonce, aad, plaintext);
}

Result<Bytes> CipherSuite::aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) const {
  auto pt = primitives::aes_gcm_open(key, nonce, aad, ciphertext);
  if (!pt) return fail("AEAD decryption failed");
  return pt;
}

SignatureKeyPair CipherSuite::generate_signature_key_pair() const {
  auto seed = primitives::random_secret(primitives::ED25519_SEED_LEN);
  auto kp = primitives::ed25519_from_seed(seed.view());
  return SignatureKeyPair{std::move(seed), kp ? kp->public_key : Bytes{}};
}

namespace {
// Accepts the 32-byte seed or the 64-byte seed-and-public form.
Result<primitives::Ed25519KeyPair> ed25519_key(ByteView private_key) {
  if (private_key.size() == 64) private_key = private_key.first(32);
  if (private_key.size() != 32) return fail("signature private key must be 32 bytes");
  return primitives::ed25519_from_seed(private_key);
}
}  // namespace

Result<PreparedSigner> PreparedSigner::from_private_key(ByteView private_key) {
  MLS_ASSIGN(auto kp, ed25519_key(private_key));
  PreparedSigner s;
  s.expanded_ = std::move(kp.secret);
  return s;
}

Result<Bytes> CipherSuite::signature_public_key(ByteView private_key) const {
  MLS_ASSIGN(auto kp, ed25519_key(private_key));
  return kp.public_key;
}

Result<Bytes> CipherSuite::sign(ByteView private_key, ByteView message) const {
  MLS_ASSIGN(auto kp, ed25519_key(private_key));
  return primitives::ed25519_sign(kp.secret.view(), message);
}

bool CipherSuite::verify(ByteView public_key, ByteView message, ByteView signature) const {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  return primitives::ed25519_verify(public_key, message, signature);
}

HpkeKeyPair CipherSuite::generate_hpke_key_pair() const {
  auto kp = hpke::generate_key_pair();
  return HpkeKeyPair{std::move(kp.private_key), std::move(kp.public_key)};
}

Result<HpkeKeyPair> CipherSuite::derive_hpke_key_pair(ByteView ikm) const {
  auto kp = hpke::derive_key_pair(ikm);
  if (!kp) return fail("HPKE key derivation failed");
  return HpkeKeyPair{std::move(kp->private_key), std::move(kp->public_key)};
}

Result<HpkeCiphertext> CipherSuite::hpke_seal(ByteView public_key, ByteView info, ByteView aad,
                                              ByteView plaintext) const {
  auto sealed = hpke::seal_base(public_key, info, aad, plaintext);
  if (!sealed) return fail("HPKE encryption failed");
  return HpkeCiphertext{std::move(sealed->enc), std::move(sealed->ct)};
}

Result<Bytes> CipherSuite::hpke_open(ByteView private_key, ByteView info, ByteView aad,
                                     const HpkeCiphertext& ct) const {
  auto pt = hpke::open_base(ct.kem_output, private_key, info, aad, ct.ciphertext);
  if (!pt) return fail("HPKE decryption failed");
  return Bytes(pt->begin(), pt->end());
}

Bytes CipherSuite::ref_hash(std::string_view label, ByteView value) const {
  tls::Writer w;
  w.opaque(util::as_bytes(label));
  w.opaque(value);
  return hash(w.bytes());
}

Result<SecretBytes> CipherSuite::expand_with_label(ByteView secret, std::string_view label, ByteView context,
                                                   std::size_t length) const {
  if (length > 0xffff) return fail("derived secret too long");
  tls::Writer info;
  info.u16(static_cast<std::uint16_t>(length));
  info.opaque(util::as_bytes(mls_label(label)));
  info.opaque(context);
  return expand(secret, info.bytes(), length);
}

Result<SecretBytes> CipherSuite::derive_secret(ByteView secret, std::string_view label) const {
  return expand_with_label(secret, label, {}, secret_size());
}

Result<SecretBytes> CipherSuite::derive_tree_secret(ByteView secret, std::string_view label,
                                                    std::uint32_t generation, std::size_t length) const {
  tls::Writer ctx;
  ctx.u32(generation);
  return expand_with_label(secret, label, ctx.bytes(), length);
}

namespace {
Bytes labelled(std::string_view label, ByteView content) {
  tls::Writer w;
  w.opaque(util::as_bytes(mls_label(label)));
  w.opaque(content);
  return w.take();
}
}  // namespace

Result<Bytes> CipherSuite::sign_with_label(ByteView private_key, std::string_view label, ByteView content) const {
  return sign(private_key, labelled(label, content));
}

Result<Bytes> CipherSuite::sign_with_label(const PreparedSigner& signer, std::string_view label,
                                           ByteView content) const {
  if (signer.empty()) return fail("no signature key");
  return primitives::ed25519_sign(signer.expanded_.view(), labelled(label, content));
}

bool CipherSuite::verify_with_label(ByteView public_key, std::string_view label, ByteView content,
                                    ByteView signature) const {
  return verify(public_key, labelled(label, content), signature);
}

Result<HpkeCiphertext> CipherSuite::encrypt_with_label(ByteView public_key, std::string_view label,
                                                       ByteView context, ByteView plaintext) const {
  return hpke_seal(public_key, labelled(label, context), {}, plaintext);
}

Result<Bytes> CipherSuite::decrypt_with_label(ByteView private_key, std::string_view label, ByteView context,
                                              const HpkeCiphertext& ct) const {
  return hpke_open(private_key, labelled(label, context), {}, ct);
}

}  // namespace mls
