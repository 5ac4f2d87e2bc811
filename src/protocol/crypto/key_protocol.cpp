#include "protocol/crypto/key_protocol.h"

#include "primitives/primitives.h"
#include "protocol/crypto/hpke.h"
#include "bytes/cursor.h"

namespace qor::protocol::crypto::sender_keys::key_protocol_verify {

using K = SenderKeyError::Kind;
constexpr std::string_view INFO_LABEL = "qor-sender-key-v1";

util::Bytes build_hpke_aad(std::string_view context_id, std::string_view sender_did, std::uint64_t epoch) {
  util::ByteWriter w(16 + context_id.size() + sender_did.size());
  w.u32_prefixed(context_id).u32_prefixed(sender_did).u64(epoch);
  return std::move(w).take();
}

util::Bytes build_hpke_info(std::string_view context_id, std::string_view sender_did, std::uint64_t epoch) {
  util::ByteWriter w;
  w.raw(INFO_LABEL).raw(build_hpke_aad(context_id, sender_did, epoch));
  return std::move(w).take();
}

tl::expected<SealedSenderKey, SenderKeyError> hpke_seal_sender_key(const SenderKey& key,
                                                                   util::ByteView recipient_public,
                                                                   std::string_view context_id,
                                                                   std::string_view sender_did, std::uint64_t epoch) {
  auto sealed = hpke::seal(recipient_public, build_hpke_info(context_id, sender_did, epoch),
                           build_hpke_aad(context_id, sender_did, epoch), key.view());
  if (!sealed) return tl::unexpected(SenderKeyError::with_text(K::HpkeEncryptionFailed, sealed.error().message()));
  return SealedSenderKey{std::move(sealed->enc), std::move(sealed->ciphertext)};
}

tl::expected<SenderKey, SenderKeyError> hpke_open_sender_key(util::ByteView sealed, util::ByteView enc,
                                                             util::ByteView recipient_secret,
                                                             std::string_view context_id,
                                                             std::string_view sender_did, std::uint64_t epoch) {
  auto pt = hpke::open(recipient_secret, enc, build_hpke_info(context_id, sender_did, epoch),
                       build_hpke_aad(context_id, sender_did, epoch), sealed);
  if (!pt) return tl::unexpected(SenderKeyError::with_text(K::HpkeDecryptionFailed, pt.error().message()));
  auto secret = util::SecretBytes::take(*pt);
  if (secret.size() != 32)
    return tl::unexpected(SenderKeyError::with_text(
        K::HpkeDecryptionFailed, "decrypted key must be 32 bytes, got " + std::to_string(secret.size())));
  return *SenderKey::from_bytes(secret.view());
}

WrappingKeyPair generate_wrapping_keypair() {
  auto secret = primitives::random_secret(32);
  auto pub = primitives::x25519_public_from_secret(secret.view());
  return WrappingKeyPair{std::move(*pub), std::move(secret)};
}

}  // namespace qor::protocol::crypto::sender_keys::key_protocol_verify
