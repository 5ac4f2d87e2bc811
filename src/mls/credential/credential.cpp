#include "mls/credential/credential.h"

namespace qor::mls::credential {

using Kind = MlsError::Kind;

void binding_codec::write(msgpack::Writer& w, const std::optional<util::Bytes>& v, const record::WriteOptions&) {
  if (v)
    w.bin(*v);
  else
    w.nil();
}

record::Status binding_codec::read(msgpack::Reader& r, std::optional<util::Bytes>& out) {
  auto m = r.peek();
  if (!m) return record::fail(m.error());
  if (msgpack::family_of(*m) != msgpack::Family::Bin)
    return record::fail(record::invalid_type(msgpack::marker_name(*m), "member binding bytes"));
  auto b = r.read_bin();
  if (!b) return record::fail(b.error());
  out = util::Bytes(b->begin(), b->end());
  return {};
}

record::Json binding_codec::to_json(const std::optional<util::Bytes>& v) {
  return record::Codec<std::optional<util::Bytes>>::to_json(v);
}

record::Status binding_codec::read_json(jsonio::Reader& r, std::optional<util::Bytes>& out) {
  return record::Codec<std::optional<util::Bytes>>::read_json(r, out);
}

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
