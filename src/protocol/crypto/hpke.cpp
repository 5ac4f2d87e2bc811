#include "protocol/crypto/hpke.h"

#include "hpke/hpke.h"
#include "primitives/primitives.h"

namespace qor::protocol::crypto::hpke {
namespace {

using K = HpkeError::Kind;
HpkeError make(K k, std::string d) { return HpkeError{k, std::move(d)}; }

bool all_zero(util::ByteView b) {
  std::uint8_t acc = 0;
  for (auto x : b) acc |= x;
  return acc == 0;
}

Result<Sealed> seal_with(util::ByteView pk_r, util::ByteView info, util::ByteView aad, util::ByteView plaintext,
                         const ::hpke::KeyPair& eph) {
  if (pk_r.size() != 32) return tl::unexpected(make(K::InvalidKeyMaterial, "recipient public key must be 32 bytes"));
  auto dh = primitives::x25519(eph.private_key.view(), pk_r);
  if (!dh) return tl::unexpected(make(K::InvalidKeyMaterial, "Diffie-Hellman result is all zeros"));
  auto ctx = ::hpke::setup_base_s_with_ephemeral(pk_r, info, eph);
  if (!ctx) return tl::unexpected(make(K::SealFailed, "HKDF expand: " + ctx.error().message));
  auto ct = ctx->ctx.seal(aad, plaintext);
  if (!ct) return tl::unexpected(make(K::SealFailed, ct.error().message));
  return Sealed{std::move(ctx->enc), std::move(*ct)};
}

}  // namespace

std::string HpkeError::message() const {
  switch (kind) {
    case K::InvalidKeyMaterial: return "invalid HPKE key material: " + detail;
    case K::OpenFailed: return "HPKE open failed: " + detail;
    case K::SealFailed: return "HPKE seal failed: " + detail;
  }
  return {};
}

Result<Sealed> seal(util::ByteView pk_r, util::ByteView info, util::ByteView aad, util::ByteView plaintext) {
  return seal_with(pk_r, info, aad, plaintext, ::hpke::generate_key_pair());
}

Result<Sealed> seal_with_ephemeral(util::ByteView pk_r, util::ByteView info, util::ByteView aad,
                                   util::ByteView plaintext, util::ByteView ephemeral_sk) {
  auto pk = primitives::x25519_public_from_secret(ephemeral_sk);
  if (!pk) return tl::unexpected(make(K::InvalidKeyMaterial, pk.error()));
  return seal_with(pk_r, info, aad, plaintext, ::hpke::KeyPair{util::SecretBytes(ephemeral_sk), std::move(*pk)});
}

Result<util::Bytes> open(util::ByteView sk_r, util::ByteView enc, util::ByteView info, util::ByteView aad,
                         util::ByteView ciphertext) {
  if (sk_r.size() != 32 || enc.size() != 32)
    return tl::unexpected(make(K::InvalidKeyMaterial, "private key and enc must be 32 bytes"));
  auto pk_r = primitives::x25519_public_from_secret(sk_r);
  if (!pk_r) return tl::unexpected(make(K::InvalidKeyMaterial, pk_r.error()));
  auto dh = primitives::x25519(sk_r, enc);
  if (!dh) return tl::unexpected(make(K::InvalidKeyMaterial, "Diffie-Hellman result is all zeros"));
  return decap_and_open(dh->view(), *pk_r, enc, info, aad, ciphertext);
}

Result<util::Bytes> decap_and_open(util::ByteView dh, util::ByteView pk_r, util::ByteView enc, util::ByteView info,
                                   util::ByteView aad, util::ByteView ciphertext) {
  if (dh.size() != 32 || pk_r.size() != 32 || enc.size() != 32)
    return tl::unexpected(make(K::InvalidKeyMaterial, "shared secret, public key and enc must be 32 bytes"));
  if (all_zero(dh)) return tl::unexpected(make(K::InvalidKeyMaterial, "Diffie-Hellman result is all zeros"));
  auto ctx = ::hpke::setup_base_r_from_dh(dh, pk_r, enc, info);
  if (!ctx) return tl::unexpected(make(K::SealFailed, "HKDF expand: " + ctx.error().message));
  auto pt = ctx->open(aad, ciphertext);
  if (!pt) return tl::unexpected(make(K::OpenFailed, pt.error().message));
  return std::move(*pt);
}

util::SecretBytes labeled_extract(util::ByteView salt, util::ByteView suite_id, std::string_view label,
                                  util::ByteView ikm) {
  return ::hpke::labeled_extract(salt, suite_id, label, ikm);
}

Result<util::SecretBytes> labeled_expand(util::ByteView prk, util::ByteView suite_id, std::string_view label,
                                         util::ByteView info, std::size_t length) {
  auto r = ::hpke::labeled_expand(prk, suite_id, label, info, length);
  if (!r) return tl::unexpected(make(K::SealFailed, "HKDF expand: " + r.error().message));
  return std::move(*r);
}

Result<util::SecretBytes> dhkem_extract_and_expand(util::ByteView dh, util::ByteView kem_context) {
  auto r = ::hpke::extract_and_expand(dh, kem_context);
  if (!r) return tl::unexpected(make(K::SealFailed, "HKDF expand: " + r.error().message));
  return std::move(*r);
}

Result<KeyScheduleOutput> key_schedule_base(util::ByteView shared_secret, util::ByteView info) {
  auto ctx = ::hpke::key_schedule_base(shared_secret, info);
  if (!ctx) return tl::unexpected(make(K::SealFailed, "HKDF expand: " + ctx.error().message));
  return KeyScheduleOutput{ctx->key(), ctx->base_nonce()};
}

}  // namespace qor::protocol::crypto::hpke
