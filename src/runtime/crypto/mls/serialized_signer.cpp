#include "runtime/crypto/mls/serialized_signer.h"

namespace qor::runtime::crypto::mls::backend {

SerializedSigner::~SerializedSigner() {
  util::secure_wipe(signer_bytes.data(), signer_bytes.size());
  for (auto& [key, value] : mls_storage_entries) {
    util::secure_wipe(key.data(), key.size());
    util::secure_wipe(value.data(), value.size());
  }
}

std::string signature_scheme_name(std::uint16_t code_point) {
  switch (code_point) {
    case 0x0403: return "ECDSA_SECP256R1_SHA256";
    case 0x0503: return "ECDSA_SECP384R1_SHA384";
    case 0x0603: return "ECDSA_SECP521R1_SHA512";
    case 0x0807: return "ED25519";
    case 0x0808: return "ED448";
    default: return "UNKNOWN_" + std::to_string(code_point);
  }
}

namespace {

// The encoding holds secrets: it is written straight into a wiping buffer.
template <class T>
tl::expected<util::SecretBytes, std::string> encode_secret(const T& value) {
  auto bytes = record::to_secret_msgpack(value);
  if (!bytes) return tl::unexpected(bytes.error().what());
  return std::move(*bytes);
}

}  // namespace

tl::expected<util::SecretBytes, std::string> encode_signature_key_pair(const ::mls::SignatureKeyPair& pair) {
  SignatureKeyPairRecord rec;
  rec.private_key.assign(pair.private_key.view().begin(), pair.private_key.view().end());
  rec.public_key = pair.public_key;
  rec.signature_scheme = signature_scheme_name(0x0807);
  return encode_secret(rec);
}

tl::expected<::mls::SignatureKeyPair, std::string> decode_signature_key_pair(util::ByteView bytes) {
  auto rec = record::from_msgpack<SignatureKeyPairRecord>(bytes);
  if (!rec) return tl::unexpected(rec.error().what());
  if (rec->signature_scheme != "ED25519")
    return tl::unexpected("unsupported signature scheme " + rec->signature_scheme);
  return ::mls::SignatureKeyPair{util::SecretBytes{util::ByteView(rec->private_key)}, rec->public_key};
}

tl::expected<util::SecretBytes, std::string> encode_serialized_signer(const SerializedSigner& signer) {
  return encode_secret(signer);
}

tl::expected<SerializedSigner, std::string> decode_serialized_signer(util::ByteView bytes) {
  auto rec = record::from_msgpack<SerializedSigner>(bytes);
  if (!rec) return tl::unexpected(rec.error().what());
  return std::move(*rec);
}

}  // namespace qor::runtime::crypto::mls::backend
