#include "protocol/ucan/token.h"

#include "bytes/base64url.h"
#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::protocol::crypto::ucan {
namespace {

std::string bytes_text(util::ByteView b) { return std::string(b.begin(), b.end()); }
util::ByteView text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

UcanHeader UcanHeader::for_signing_key(std::optional<did::SigningKeyId> key, std::optional<std::string> kid) {
  if (key) return with_kid(std::string(did::to_text(*key)));
  if (kid) return with_kid(std::move(*kid));
  return make();
}

tl::expected<void, UcanError> UcanHeader::validate() const {
  if (alg != UCAN_ALG) return tl::unexpected(UcanError::of(UcanError::Kind::UnsupportedAlgorithm, alg));
  if (ucv != UCAN_VERSION) return tl::unexpected(UcanError::of(UcanError::Kind::UnsupportedVersion, ucv));
  return {};
}

std::optional<std::string> UcanPayload::key_scope() const {
  if (!fct || !fct->is_object()) return std::nullopt;
  auto it = fct->find(std::string(KEY_SCOPE_FACT));
  if (it == fct->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string encode_header(const UcanHeader& header) { return record::to_json_string(header).value(); }
std::string encode_payload(const UcanPayload& payload) { return record::to_json_string(payload).value(); }

std::string signing_input(const UcanHeader& header, const UcanPayload& payload) {
  return util::base64url_encode(text_bytes(encode_header(header))) + "." +
         util::base64url_encode(text_bytes(encode_payload(payload)));
}

tl::expected<std::string, UcanError> encode_signed(const UcanHeader& header, const UcanPayload& payload,
                                                   util::ByteView ed25519_secret) {
  std::string input = signing_input(header, payload);
  auto sig = primitives::ed25519_sign(ed25519_secret, text_bytes(input));
  if (!sig) return tl::unexpected(UcanError::malformed("signing failed: " + std::string(sig.error())));
  return input + "." + util::base64url_encode(*sig);
}

std::string proof_id(std::string_view token_text) {
  return "bafyrei" + util::hex_encode(primitives::sha256(text_bytes(token_text)));
}

namespace validate {

tl::expected<UcanToken, UcanError> parse_ucan(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 3)
    return tl::unexpected(UcanError::malformed("expected 3 JWT segments, got " + std::to_string(pieces.size())));
  auto header_bytes = util::base64url_decode(pieces[0]);
  if (!header_bytes) return tl::unexpected(UcanError::malformed("header base64url decode failed: " + header_bytes.error()));
  auto payload_bytes = util::base64url_decode(pieces[1]);
  if (!payload_bytes)
    return tl::unexpected(UcanError::malformed("payload base64url decode failed: " + payload_bytes.error()));
  auto signature = util::base64url_decode(pieces[2]);
  if (!signature) return tl::unexpected(UcanError::malformed("signature base64url decode failed: " + signature.error()));
  auto header = record::from_json<UcanHeader>(bytes_text(*header_bytes));
  if (!header)
    return tl::unexpected(UcanError::of(UcanError::Kind::DeserializationFailed, "header: " + header.error().message));
  auto payload = record::from_json<UcanPayload>(bytes_text(*payload_bytes));
  if (!payload)
    return tl::unexpected(UcanError::of(UcanError::Kind::DeserializationFailed, "payload: " + payload.error().message));
  if (auto v = header->validate(); !v) return tl::unexpected(v.error());
  return UcanToken{std::move(*header), std::move(*payload), std::move(*signature), std::string(text)};
}

}  // namespace validate
}  // namespace qor::protocol::crypto::ucan
