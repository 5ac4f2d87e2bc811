#include "mls/credential/binding.h"

#include "bytes/cursor.h"
#include "crypto/signature.h"
#include "primitives/primitives.h"

namespace qor::mls::credential {

using Kind = MlsError::Kind;

namespace {

tl::unexpected<MlsError> invalid(std::string_view did, std::string why) {
  return tl::unexpected(MlsError(Kind::InvalidCredential, "member binding of " + std::string(did) + ": " + why));
}

}  // namespace

tl::expected<util::Bytes, MlsError> member_binding_preimage(std::string_view did, did::SigningKeyId key_id,
                                                            util::ByteView signature_key) {
  auto key_text = did::to_text(key_id);
  if (did.size() > 0xFFFF || signature_key.size() > 0xFFFF)
    return tl::unexpected(MlsError(Kind::CredentialSerializationFailed, "member binding: field too long"));
  util::ByteWriter w;
  w.raw(MEMBER_BINDING_TAG).u16(static_cast<std::uint16_t>(did.size())).raw(did);
  w.u8(static_cast<std::uint8_t>(key_text.size())).raw(key_text);
  w.u16(static_cast<std::uint16_t>(signature_key.size())).raw(signature_key);
  return std::move(w).take();
}

tl::expected<QorCredential, MlsError> bind_credential(QorCredential credential, util::ByteView signature_key,
                                                      const MemberBindingSigner& signer) {
  auto preimage = member_binding_preimage(credential.did, credential.signing_key_id, signature_key);
  if (!preimage) return tl::unexpected(preimage.error());
  auto signature = signer.sign_binding(credential.did, credential.signing_key_id, *preimage);
  if (!signature)
    return tl::unexpected(MlsError(Kind::CredentialSerializationFailed, "member binding: " + signature.error()));
  if (signature->size() != 64)
    return tl::unexpected(MlsError(Kind::CredentialSerializationFailed, "member binding: signature is not 64 bytes"));
  util::Bytes binding{MEMBER_BINDING_VERSION};
  binding.insert(binding.end(), signature->begin(), signature->end());
  credential.binding = std::move(binding);
  return credential;
}

tl::expected<void, MlsError> verify_member_binding(const QorCredential& credential, util::ByteView signature_key,
                                                   const MemberKeyResolver& resolver) {
  const auto& did = credential.did;
  if (!credential.binding) return invalid(did, "missing");
  const auto& b = *credential.binding;
  if (b.empty() || b[0] != MEMBER_BINDING_VERSION)
    return invalid(did, "unsupported version " + (b.empty() ? std::string("(empty)") : std::to_string(b[0])));
  if (b.size() != MEMBER_BINDING_SIZE) return invalid(did, "malformed");
  auto key = resolver.resolve(did, credential.signing_key_id);
  if (!key) return invalid(did, "key " + std::string(did::to_text(credential.signing_key_id)) +
                                    " not resolved: " + key.error());
  auto preimage = member_binding_preimage(did, credential.signing_key_id, signature_key);
  if (!preimage) return invalid(did, preimage.error().detail());
  if (!qor::crypto::verify_ed25519_signature(*key, *preimage, util::ByteView(b).subspan(1)))
    return invalid(did, "signature does not verify");
  return {};
}

}  // namespace qor::mls::credential
