#include "hpke/hpke.h"

#include <limits>

#include "bytes/cursor.h"
#include "primitives/primitives.h"

namespace hpke {
namespace {

using util::Bytes;
using util::ByteView;
using util::SecretBytes;

constexpr std::string_view VERSION_LABEL = "HPKE-v1";
constexpr std::uint16_t KEM_ID = 0x0020;
constexpr std::uint16_t KDF_ID = 0x0001;
constexpr std::uint16_t AEAD_ID = 0x0001;
constexpr std::uint8_t MODE_BASE = 0x00;

Error err(Error::Code code, std::string message) { return Error{code, std::move(message)}; }

Result<Setup> encap_with(ByteView pk_r, ByteView info, const KeyPair& ephemeral) {
  if (pk_r.size() != N_PK) return tl::unexpected(err(Error::Code::InvalidKey, "recipient public key must be 32 bytes"));
  auto dh = primitives::x25519(ephemeral.private_key.view(), pk_r);
  if (!dh) return tl::unexpected(err(Error::Code::InvalidKey, dh.error()));
  Bytes kem_context = util::concat({ephemeral.public_key, pk_r});
  auto shared = extract_and_expand(dh->view(), kem_context);
  if (!shared) return tl::unexpected(shared.error());
  auto ctx = key_schedule_base(shared->view(), info);
  if (!ctx) return tl::unexpected(ctx.error());
  return Setup{ephemeral.public_key, std::move(*ctx)};
}

}  // namespace

Bytes kem_suite_id() {
  util::ByteWriter w;
  w.raw("KEM").u16(KEM_ID);
  return std::move(w).take();
}

Bytes hpke_suite_id() {
  util::ByteWriter w;
  w.raw("HPKE").u16(KEM_ID).u16(KDF_ID).u16(AEAD_ID);
  return std::move(w).take();
}

SecretBytes labeled_extract(ByteView salt, ByteView suite_id, std::string_view label, ByteView ikm) {
  util::ByteWriter w(VERSION_LABEL.size() + suite_id.size() + label.size() + ikm.size());
  w.raw(VERSION_LABEL).raw(suite_id).raw(label).raw(ikm);
  Bytes labeled = std::move(w).take();
  auto prk = primitives::hkdf_extract(salt, labeled);
  util::secure_wipe(labeled.data(), labeled.size());
  return prk;
}

Result<SecretBytes> labeled_expand(ByteView prk, ByteView suite_id, std::string_view label, ByteView info,
                                   std::size_t length) {
  if (length > std::numeric_limits<std::uint16_t>::max())
    return tl::unexpected(err(Error::Code::Export, "expand length does not fit in two bytes"));
  util::ByteWriter labeled;
  labeled.u16(static_cast<std::uint16_t>(length)).raw(VERSION_LABEL).raw(suite_id).raw(label).raw(info);
  auto out = primitives::hkdf_expand(prk, labeled.view(), length);
  if (!out) return tl::unexpected(err(Error::Code::Export, out.error()));
  return std::move(*out);
}

Result<SecretBytes> extract_and_expand(ByteView dh, ByteView kem_context) {
  auto suite = kem_suite_id();
  auto eae_prk = labeled_extract({}, suite, "eae_prk", dh);
  return labeled_expand(eae_prk.view(), suite, "shared_secret", kem_context, N_SECRET);
}

Result<Context> key_schedule_base(ByteView shared_secret, ByteView info) {
  auto suite = hpke_suite_id();
  auto psk_id_hash = labeled_extract({}, suite, "psk_id_hash", {});
  auto info_hash = labeled_extract({}, suite, "info_hash", info);
  util::ByteWriter w;
  w.u8(MODE_BASE).raw(psk_id_hash.view()).raw(info_hash.view());
  const Bytes context = std::move(w).take();
  auto secret = labeled_extract(shared_secret, suite, "secret", {});
  auto key = labeled_expand(secret.view(), suite, "key", context, N_K);
  if (!key) return tl::unexpected(key.error());
  auto nonce = labeled_expand(secret.view(), suite, "base_nonce", context, N_N);
  if (!nonce) return tl::unexpected(nonce.error());
  auto exporter = labeled_expand(secret.view(), suite, "exp", context, N_H);
  if (!exporter) return tl::unexpected(exporter.error());
  return Context(std::move(*key), std::move(*nonce), std::move(*exporter));
}

Result<KeyPair> derive_key_pair(ByteView ikm) {
  auto suite = kem_suite_id();
  auto dkp_prk = labeled_extract({}, suite, "dkp_prk", ikm);
  auto sk = labeled_expand(dkp_prk.view(), suite, "sk", {}, N_SK);
  if (!sk) return tl::unexpected(err(Error::Code::DeriveKeyPair, sk.error().message));
  auto pk = primitives::x25519_public_from_secret(sk->view());
  if (!pk) return tl::unexpected(err(Error::Code::DeriveKeyPair, pk.error()));
  return KeyPair{std::move(*sk), std::move(*pk)};
}

KeyPair generate_key_pair() {
  auto kp = primitives::x25519_generate();
  return KeyPair{std::move(kp.secret), std::move(kp.public_key)};
}

Context::Context(SecretBytes key, SecretBytes base_nonce, SecretBytes exporter_secret, std::uint64_t sequence_number)
    : key_(std::move(key)),
      base_nonce_(std::move(base_nonce)),
      exporter_secret_(std::move(exporter_secret)),
      seq_(sequence_number) {}

SecretBytes Context::compute_nonce() const {
  SecretBytes nonce(base_nonce_.view());
  for (std::size_t i = 0; i < 8 && i < nonce.size(); ++i)
    nonce.data()[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(seq_ >> (8 * i));
  return nonce;
}

Result<void> Context::increment() {
  // The nonce space is 96 bits, but the counter is 64: the last value is kept
  // unused so that no sequence number can ever wrap back to an earlier nonce.
  if (seq_ == std::numeric_limits<std::uint64_t>::max())
    return tl::unexpected(err(Error::Code::MessageLimitReached, "message limit reached"));
  ++seq_;
  return {};
}

Result<Bytes> Context::seal(ByteView aad, ByteView plaintext) {
  if (seq_ == std::numeric_limits<std::uint64_t>::max())
    return tl::unexpected(err(Error::Code::MessageLimitReached, "message limit reached"));
  auto nonce = compute_nonce();
  auto ct = primitives::aes_gcm_seal(key_.view(), nonce.view(), aad, plaintext);
  if (!ct) return tl::unexpected(err(Error::Code::Seal, ct.error()));
  (void)increment();
  return std::move(*ct);
}

Result<Bytes> Context::open(ByteView aad, ByteView ciphertext) {
  if (seq_ == std::numeric_limits<std::uint64_t>::max())
    return tl::unexpected(err(Error::Code::MessageLimitReached, "message limit reached"));
  auto nonce = compute_nonce();
  auto pt = primitives::aes_gcm_open(key_.view(), nonce.view(), aad, ciphertext);
  if (!pt) return tl::unexpected(err(Error::Code::Open, pt.error()));
  (void)increment();
  return std::move(*pt);
}

Result<SecretBytes> Context::export_secret(ByteView exporter_context, std::size_t length) const {
  if (length > 255 * N_H) return tl::unexpected(err(Error::Code::Export, "exporter length too large"));
  return labeled_expand(exporter_secret_.view(), hpke_suite_id(), "sec", exporter_context, length);
}

Result<Setup> setup_base_s(ByteView pk_r, ByteView info) { return encap_with(pk_r, info, generate_key_pair()); }

Result<Setup> setup_base_s_with_ephemeral(ByteView pk_r, ByteView info, ByteView ikm_e) {
  auto kp = derive_key_pair(ikm_e);
  if (!kp) return tl::unexpected(kp.error());
  return encap_with(pk_r, info, *kp);
}

Result<Setup> setup_base_s_with_ephemeral(ByteView pk_r, ByteView info, const KeyPair& ephemeral) {
  if (ephemeral.private_key.size() != N_SK || ephemeral.public_key.size() != N_PK)
    return tl::unexpected(err(Error::Code::InvalidKey, "ephemeral key pair must be 32-byte keys"));
  return encap_with(pk_r, info, ephemeral);
}

Result<Context> setup_base_r(ByteView enc, ByteView sk_r, ByteView info) {
  if (enc.size() != N_ENC) return tl::unexpected(err(Error::Code::InvalidKey, "encapsulated key must be 32 bytes"));
  if (sk_r.size() != N_SK) return tl::unexpected(err(Error::Code::InvalidKey, "recipient private key must be 32 bytes"));
  auto pk_r = primitives::x25519_public_from_secret(sk_r);
  if (!pk_r) return tl::unexpected(err(Error::Code::InvalidKey, pk_r.error()));
  auto dh = primitives::x25519(sk_r, enc);
  if (!dh) return tl::unexpected(err(Error::Code::InvalidKey, dh.error()));
  return setup_base_r_from_dh(dh->view(), *pk_r, enc, info);
}

Result<Context> setup_base_r_from_dh(ByteView dh, ByteView pk_r, ByteView enc, ByteView info) {
  if (dh.size() != N_SECRET || pk_r.size() != N_PK || enc.size() != N_ENC)
    return tl::unexpected(err(Error::Code::InvalidKey, "shared secret, public key and encapsulated key must be 32 bytes"));
  bool all_zero = true;
  for (auto b : dh) all_zero = all_zero && b == 0;
  if (all_zero) return tl::unexpected(err(Error::Code::InvalidKey, "Diffie-Hellman result is all zeros"));
  Bytes kem_context = util::concat({enc, pk_r});
  auto shared = extract_and_expand(dh, kem_context);
  if (!shared) return tl::unexpected(shared.error());
  return key_schedule_base(shared->view(), info);
}

Result<Sealed> seal_base(ByteView pk_r, ByteView info, ByteView aad, ByteView pt) {
  auto setup = setup_base_s(pk_r, info);
  if (!setup) return tl::unexpected(setup.error());
  auto ct = setup->ctx.seal(aad, pt);
  if (!ct) return tl::unexpected(ct.error());
  return Sealed{std::move(setup->enc), std::move(*ct)};
}

Result<Bytes> open_base(ByteView enc, ByteView sk_r, ByteView info, ByteView aad, ByteView ct) {
  auto ctx = setup_base_r(enc, sk_r, info);
  if (!ctx) return tl::unexpected(ctx.error());
  return ctx->open(aad, ct);
}

}  // namespace hpke
