#pragma once
// The member credential carried as the identity bytes of an MLS basic
// credential: the member's DID, the DID key it signs with, an optional
// capability token (carried, never interpreted here), and the binding that
// ties the leaf's MLS signature key to that DID key (see binding.h).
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

// The binding field: a MessagePack bin, never nil, left out when absent.
struct binding_codec {
  static void write(msgpack::Writer& w, const std::optional<util::Bytes>& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, std::optional<util::Bytes>& out);
  static record::Json to_json(const std::optional<util::Bytes>& v);
  static record::Status read_json(jsonio::Reader& r, std::optional<util::Bytes>& out);
};

struct QorCredential {
  std::string did;
  std::optional<std::string> ucan_token;
  did::SigningKeyId signing_key_id = did::SigningKeyId::Active;
  // The member binding (version byte, then the DID key's signature); absent
  // in credentials written before bindings existed.
  std::optional<util::Bytes> binding;

  // Refuses a DID that does not begin with "did:dht:z" (InvalidDidFormat).
  static tl::expected<QorCredential, MlsError> create(std::string did, std::optional<std::string> ucan_token,
                                                      did::SigningKeyId signing_key_id);

  // A MessagePack array: did, token or nil, key id, and the binding as a bin
  // when there is one (four elements), else nothing more (three elements).
  tl::expected<util::Bytes, MlsError> to_bytes() const;
  // Also reads a two-element array (key id "#active") and the named map form
  // (the binding under "binding").
  // A value read here is not held to the DID prefix rule.
  static tl::expected<QorCredential, MlsError> from_bytes(util::ByteView bytes);

  bool operator==(const QorCredential&) const = default;
  static constexpr std::string_view record_name = "QorCredential";
  static constexpr auto fields() {
    using R = QorCredential;
    return std::tuple{record::field("did", &R::did), record::field("ucan_token", &R::ucan_token),
                      record::field("signing_key_id", &R::signing_key_id, record::DEFAULT),
                      record::field("binding", &R::binding, binding_codec{}, record::SKIP_IF_ABSENT)};
  }
};

}  // namespace qor::mls::credential
