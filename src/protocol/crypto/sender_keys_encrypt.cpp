#include "protocol/crypto/sender_keys_encrypt.h"

#include "primitives/primitives.h"
#include "protocol/crypto/layout.h"

namespace qor::protocol::crypto::sender_keys::encrypt {

using K = SenderKeyError::Kind;

util::Bytes build_sender_aad(util::ByteView context, util::ByteView sender, std::uint64_t epoch,
                             std::uint64_t sequence) {
  util::Bytes out;
  out.reserve(24 + context.size() + sender.size());
  layout::put_var(out, context);
  layout::put_var(out, sender);
  layout::put_u64(out, epoch);
  layout::put_u64(out, sequence);
  return out;
}

util::Bytes build_sender_header(std::uint64_t epoch, std::uint64_t sequence, util::ByteView body) {
  util::Bytes out;
  out.reserve(HEADER_LEN + body.size());
  layout::put_u64(out, epoch);
  layout::put_u64(out, sequence);
  layout::put_raw(out, body);
  return out;
}

tl::expected<ParsedHeader, SenderKeyError> parse_sender_header(util::ByteView sealed) {
  if (sealed.size() < HEADER_LEN)
    return tl::unexpected(SenderKeyError::numbers(K::CiphertextTooShort, sealed.size(), HEADER_LEN));
  return ParsedHeader{layout::get_u64(sealed.subspan(0, 8)), layout::get_u64(sealed.subspan(8, 8)),
                      sealed.subspan(HEADER_LEN)};
}

tl::expected<util::Bytes, SenderKeyError> encrypt_sender_layer(util::ByteView key, util::ByteView plaintext,
                                                               util::ByteView context, util::ByteView sender,
                                                               std::uint64_t epoch, std::uint64_t sequence) {
  if (key.size() != 32) return tl::unexpected(SenderKeyError::with_text(K::EncryptionFailed, "key must be 32 bytes"));
  auto nonce = primitives::random_bytes(primitives::AES_GCM_NONCE_LEN);
  auto aad = build_sender_aad(context, sender, epoch, sequence);
  auto ct = primitives::aes_gcm_seal(key, nonce, aad, plaintext);
  if (!ct) return tl::unexpected(SenderKeyError::with_text(K::EncryptionFailed, ct.error()));
  util::Bytes out;
  out.reserve(nonce.size() + ct->size());
  layout::put_raw(out, nonce);
  layout::put_raw(out, *ct);
  return out;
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
