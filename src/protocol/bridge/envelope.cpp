#include "protocol/bridge/envelope.h"

#include "protocol/crypto/sender_keys_encrypt.h"

namespace qor::protocol::bridge::envelope {

tl::expected<SenderKeyEnvelope, crypto::sender_keys::SenderKeyError> seal_shadow_envelope(
    const SealShadowEnvelopeParams& p) {
  auto sealed = crypto::sender_keys::encrypt::encrypt_sender_layer(p.sender_key.view(), p.plaintext,
                                                                   util::as_bytes(p.context_id),
                                                                   util::as_bytes(p.shadow.shadow_id), p.epoch,
                                                                   p.sequence);
  if (!sealed) return tl::unexpected(sealed.error());
  return SenderKeyEnvelope{p.shadow.shadow_id,
                           std::string(SENDER_KEY_ENCRYPTION),
                           std::move(*sealed),
                           provenance::mark_bridge_provenance(p.provenance, p.connector, p.shadow),
                           p.platform_message_id,
                           p.platform_timestamp};
}

tl::expected<util::Bytes, crypto::sender_keys::SenderKeyError> open_shadow_envelope(
    const SenderKeyEnvelope& envelope, const crypto::sender_keys::SenderKey& sender_key, std::string_view context_id,
    std::string_view sender_did, std::uint64_t epoch, std::uint64_t sequence) {
  return crypto::sender_keys::encrypt::decrypt_sender_layer(sender_key.view(), envelope.ciphertext,
                                                            util::as_bytes(context_id), util::as_bytes(sender_did),
                                                            epoch, sequence);
}

}  // namespace qor::protocol::bridge::envelope
