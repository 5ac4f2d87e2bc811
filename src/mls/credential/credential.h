#pragma once
// The member credential carried as the identity bytes of an MLS basic
// credential: the member's DID, the DID key it signs with, and an optional
// capability token (carried, never interpreted here).
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "did/did_codec.h"
#include "mls/credential/error.h"
#include "record/record.h"

namespace qor::mls::credential {

using error::MlsError;

inline constexpr std::string_view DID_PREFIX = "did:dht:z";

struct QorCredential {
  std::string did;
  std::optional<std::string> ucan_token;
  did::SigningKeyId signing_key_id = did::SigningKeyId::Active;

  // Refuses a DID that does not begin with "did:dht:z" (InvalidDidFormat).
  static tl::expected<QorCredential, MlsError> create(std::string did, std::optional<std::string> ucan_token,
                                                      did::SigningKeyId signing_key_id);

  // Always a three-element MessagePack array: did, token or nil, key id.
  tl::expected<util::Bytes, MlsError> to_bytes() const;
  // Also reads a two-element array (key id "#active") and the named map form.
  // A value read here is not held to the DID prefix rule.
  static tl::expected<QorCredential, MlsError> from_bytes(util::ByteView bytes);

  bool operator==(const QorCredential&) const = default;
  static constexpr std::string_view record_name = "QorCredential";
  static constexpr auto fields() {
    using R = QorCredential;
    return std::tuple{record::field("did", &R::did), record::field("ucan_token", &R::ucan_token),
                      record::field("signing_key_id", &R::signing_key_id, record::DEFAULT)};
  }
};

}  // namespace qor::mls::credential
