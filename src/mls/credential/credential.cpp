#include "mls/credential/credential.h"

namespace qor::mls::credential {

using Kind = MlsError::Kind;

tl::expected<QorCredential, MlsError> QorCredential::create(std::string did, std::optional<std::string> ucan_token,
                                                            did::SigningKeyId signing_key_id) {
  if (did.size() < DID_PREFIX.size() || std::string_view(did).substr(0, DID_PREFIX.size()) != DID_PREFIX)
    return tl::unexpected(MlsError(Kind::InvalidDidFormat, std::move(did)));
  return QorCredential{std::move(did), std::move(ucan_token), signing_key_id};
}

tl::expected<util::Bytes, MlsError> QorCredential::to_bytes() const {
  auto out = record::to_msgpack(*this, {record::Form::Positional});
  if (!out) return tl::unexpected(MlsError(Kind::CredentialSerializationFailed, out.error().message));
  return std::move(*out);
}

tl::expected<QorCredential, MlsError> QorCredential::from_bytes(util::ByteView bytes) {
  auto out = record::from_msgpack<QorCredential>(bytes);
  if (!out) return tl::unexpected(MlsError(Kind::CredentialSerializationFailed, out.error().message));
  return std::move(*out);
}

}  // namespace qor::mls::credential
