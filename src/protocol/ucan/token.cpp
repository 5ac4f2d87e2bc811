#include "protocol/ucan/token.h"

#include "bytes/base64url.h"
#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::protocol::crypto::ucan {
namespace {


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

namespace {
template <class T>
tl::expected<std::string, UcanError> encode_part(const T& part, std::string_view what) {
  auto text = record::to_json_string(part);
  if (!text) return tl::unexpected(UcanError::malformed("cannot encode " + std::string(what) + ": " + text.error().message));
  return std::move(*text);
}
}  // namespace

tl::expected<std::string, UcanError> encode_header(const UcanHeader& header) { return encode_part(header, "header"); }
tl::expected<std::string, UcanError> encode_payload(const UcanPayload& payload) {
  return encode_part(payload, "payload");
}

tl::expected<std::string, UcanError> signing_input(const UcanHeader& header, const UcanPayload& payload) {
  auto h = encode_header(header);
  if (!h) return tl::unexpected(h.error());
  auto p = encode_payload(payload);
  if (!p) return tl::unexpected(p.error());
  return util::base64url_encode(util::as_bytes(*h)) + "." + util::base64url_encode(util::as_bytes(*p));
}

tl::expected<std::string, UcanError> encode_signed(const UcanHeader& header, const UcanPayload& payload,
                                                   util::ByteView ed25519_secret) {
  auto input = signing_input(header, payload);
  if (!input) return tl::unexpected(input.error());
  auto sig = primitives::ed25519_sign(ed25519_secret, util::as_bytes(*input));
  if (!sig) return tl::unexpected(UcanError::malformed("signing failed: " + std::string(sig.error())));
  return *input + "." + util::base64url_encode(*sig);
}

std::string proof_id(std::string_view token_text) {
  return "bafyrei" + util::hex_encode(primitives::sha256(util::as_bytes(token_text)));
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
  auto header = record::from_json<UcanHeader>(util::to_string(*header_bytes));
  if (!header)
    return tl::unexpected(UcanError::of(UcanError::Kind::DeserializationFailed, "header: " + header.error().message));
  auto payload = record::from_json<UcanPayload>(util::to_string(*payload_bytes));
  if (!payload)
    return tl::unexpected(UcanError::of(UcanError::Kind::DeserializationFailed, "payload: " + payload.error().message));
  if (auto v = header->validate(); !v) return tl::unexpected(v.error());
  return UcanToken{std::move(*header), std::move(*payload), std::move(*signature), std::string(text)};
}

}  // namespace validate
}  // namespace qor::protocol::crypto::ucan
