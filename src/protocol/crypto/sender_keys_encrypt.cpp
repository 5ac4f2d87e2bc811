#include "protocol/crypto/sender_keys_encrypt.h"

#include "primitives/primitives.h"
#include "bytes/cursor.h"

namespace qor::protocol::crypto::sender_keys::encrypt {

using K = SenderKeyError::Kind;

util::Bytes build_sender_aad(util::ByteView context, util::ByteView sender, std::uint64_t epoch,
                             std::uint64_t sequence) {
  util::ByteWriter w(24 + context.size() + sender.size());
  w.u32_prefixed(context).u32_prefixed(sender).u64(epoch).u64(sequence);
  return std::move(w).take();
}

util::Bytes build_sender_header(std::uint64_t epoch, std::uint64_t sequence, util::ByteView body) {
  util::ByteWriter w(HEADER_LEN + body.size());
  w.u64(epoch).u64(sequence).raw(body);
  return std::move(w).take();
}

tl::expected<ParsedHeader, SenderKeyError> parse_sender_header(util::ByteView sealed) {
  util::ByteReader r(sealed);
  ParsedHeader out{};
  if (!r.u64(out.epoch) || !r.u64(out.sequence))
    return tl::unexpected(SenderKeyError::numbers(K::CiphertextTooShort, sealed.size(), HEADER_LEN));
  out.body = r.rest();
  return out;
}

tl::expected<util::Bytes, SenderKeyError> encrypt_sender_layer(util::ByteView key, util::ByteView plaintext,
                                                               util::ByteView context, util::ByteView sender,
                                                               std::uint64_t epoch, std::uint64_t sequence) {
  if (key.size() != 32) return tl::unexpected(SenderKeyError::with_text(K::EncryptionFailed, "key must be 32 bytes"));
  auto nonce = primitives::random_bytes(primitives::AES_GCM_NONCE_LEN);
  auto aad = build_sender_aad(context, sender, epoch, sequence);
  auto ct = primitives::aes_gcm_seal(key, nonce, aad, plaintext);
  if (!ct) return tl::unexpected(SenderKeyError::with_text(K::EncryptionFailed, ct.error()));
  util::ByteWriter w(nonce.size() + ct->size());
  w.raw(nonce).raw(*ct);
  return std::move(w).take();
}

tl::expected<util::Bytes, SenderKeyError> decrypt_sender_layer(util::ByteView key, util::ByteView body,
                                                               util::ByteView context, util::ByteView sender,
                                                               std::uint64_t epoch, std::uint64_t sequence) {
  if (body.size() < primitives::AES_GCM_NONCE_LEN || key.size() != 32)
    return tl::unexpected(SenderKeyError::plain(K::AuthenticationFailed));
  auto aad = build_sender_aad(context, sender, epoch, sequence);
  auto pt = primitives::aes_gcm_open(key, body.subspan(0, 12), aad, body.subspan(12));
  if (!pt) return tl::unexpected(SenderKeyError::plain(K::AuthenticationFailed));
  return std::move(*pt);
}

}  // namespace qor::protocol::crypto::sender_keys::encrypt
