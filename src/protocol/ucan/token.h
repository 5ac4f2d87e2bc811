#pragma once
// Capability tokens: UCAN 0.10.0 in compact JWT form, three base64url
// segments (header JSON, payload JSON, Ed25519 signature). A parsed token
// keeps the exact text it was read from: signatures are checked over, and
// revocation ids computed from, those bytes, never a re-encoding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "protocol/outlets/schema/json_value_codec.h"
#include "protocol/ucan/capability.h"
#include "protocol/ucan/caveats.h"
#include "protocol/ucan/error.h"
#include "record/record.h"

namespace qor::protocol::crypto::ucan {

using trust::caveats::InvocationCaveats;

inline constexpr std::string_view UCAN_ALG = "EdDSA";
inline constexpr std::string_view UCAN_TYP = "JWT";
inline constexpr std::string_view UCAN_VERSION = "0.10.0";
inline constexpr std::string_view KEY_SCOPE_FACT = "qor_key_scope";

struct UcanHeader {
  std::string alg;
  std::string typ;
  std::string ucv;
  std::optional<std::string> kid;  // absent: the issuer's active key

  bool operator==(const UcanHeader&) const = default;

  static UcanHeader make() { return {std::string(UCAN_ALG), std::string(UCAN_TYP), std::string(UCAN_VERSION), {}}; }
  static UcanHeader with_kid(std::string kid) {
    auto h = make();
    h.kid = std::move(kid);
    return h;
  }
  // "#active"/"#agent" for a signing key; else the given kid; else none.
  static UcanHeader for_signing_key(std::optional<did::SigningKeyId> key, std::optional<std::string> kid);

  // alg must be "EdDSA", then ucv "0.10.0"; typ and kid are not examined.
  tl::expected<void, UcanError> validate() const;

  static constexpr std::string_view record_name = "UcanHeader";
  static constexpr auto fields() {
    return std::tuple{record::field("alg", &UcanHeader::alg), record::field("typ", &UcanHeader::typ),
                      record::field("ucv", &UcanHeader::ucv),
                      record::field("kid", &UcanHeader::kid, record::SKIP_IF_ABSENT)};
  }
};

struct UcanPayload {
  std::string iss;
  std::string aud;
  std::uint64_t exp = 0;
  std::optional<std::uint64_t> nbf;
  std::string nnc;
  std::vector<Attenuation> att;
  std::vector<std::string> prf;  // proof ids of the parent tokens
  std::optional<nlohmann::json> fct;
  std::optional<InvocationCaveats> nb;

  bool operator==(const UcanPayload&) const = default;

  // The "qor_key_scope" fact when facts are an object and it is a string.
  std::optional<std::string> key_scope() const;

  static constexpr std::string_view record_name = "UcanPayload";
  static constexpr auto fields() {
    return std::tuple{record::field("iss", &UcanPayload::iss),
                      record::field("aud", &UcanPayload::aud),
                      record::field("exp", &UcanPayload::exp),
                      record::field("nbf", &UcanPayload::nbf, record::SKIP_IF_ABSENT),
                      record::field("nnc", &UcanPayload::nnc),
                      record::field("att", &UcanPayload::att),
                      record::field("prf", &UcanPayload::prf),
                      record::field("fct", &UcanPayload::fct, context::outlets::OptionalJsonValueCodec{},
                                    record::SKIP_IF_ABSENT),
                      record::field("nb", &UcanPayload::nb, record::SKIP_IF_ABSENT)};
  }
};

struct UcanToken {
  UcanHeader header;
  UcanPayload payload;
  util::Bytes signature;
  std::string raw;  // the whole text as received
  bool operator==(const UcanToken&) const = default;

  // "#active" when the header names no key.
  std::string signing_key_id() const { return header.kid.value_or("#active"); }
};

// Compact JSON, members in declared order, absent optionals left out.
tl::expected<std::string, UcanError> encode_header(const UcanHeader& header);
tl::expected<std::string, UcanError> encode_payload(const UcanPayload& payload);

// The signing input: base64url(header) "." base64url(payload).
tl::expected<std::string, UcanError> signing_input(const UcanHeader& header, const UcanPayload& payload);
// Signs with a libsodium-form Ed25519 secret key and returns the token text.
tl::expected<std::string, UcanError> encode_signed(const UcanHeader& header, const UcanPayload& payload,
                                                   util::ByteView ed25519_secret);

// "bafyrei" + hex SHA-256 of a token's full text: how a child names its parent.
std::string proof_id(std::string_view token_text);

namespace validate {

// Splits, decodes and reads the three segments and checks the header; the
// signature is not verified here.
tl::expected<UcanToken, UcanError> parse_ucan(std::string_view text);

}  // namespace validate
}  // namespace qor::protocol::crypto::ucan
