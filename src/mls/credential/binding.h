#pragma once
// The member binding: proof that the owner of a DID chose a leaf's MLS
// signature key. A fresh signature key is drawn for every key package and
// group, so without it anyone could place a key package under any DID and be
// taken for that member. The binding is signed by the DID key the credential
// names ("#active" or "#agent") and travels in the credential; the group
// layer checks it through a MemberKeyResolver whenever a leaf enters a group.
//
// Binding bytes (version 1): the byte 0x01, then the 64-byte Ed25519
// signature over the preimage
//   "qor-mls-member-binding/v1"        (25 ASCII bytes)
//   u16 big-endian length, DID text     (UTF-8)
//   u8 length, key id text              ("#active" or "#agent")
//   u16 big-endian length, signature key (the leaf's, 32 bytes for Ed25519)
// Other versions are refused.
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "mls/credential/credential.h"

namespace qor::mls::credential {

inline constexpr std::uint8_t MEMBER_BINDING_VERSION = 1;
inline constexpr std::string_view MEMBER_BINDING_TAG = "qor-mls-member-binding/v1";
inline constexpr std::size_t MEMBER_BINDING_SIZE = 1 + 64;

// Finds the current public key of a DID's signing key. Implemented above the
// group layer (which knows no DID method); may refuse a DID it cannot resolve.
class MemberKeyResolver {
 public:
  virtual ~MemberKeyResolver() = default;
  virtual tl::expected<did::PublicKey, std::string> resolve(std::string_view did, did::SigningKeyId key_id) const = 0;
};

// Signs binding preimages with a DID key this instance holds; refuses any
// DID or key it does not hold. The result is a 64-byte Ed25519 signature.
class MemberBindingSigner {
 public:
  virtual ~MemberBindingSigner() = default;
  virtual tl::expected<util::Bytes, std::string> sign_binding(std::string_view did, did::SigningKeyId key_id,
                                                              util::ByteView preimage) const = 0;
};

// The preimage above; refuses a DID or key longer than its length field.
tl::expected<util::Bytes, MlsError> member_binding_preimage(std::string_view did, did::SigningKeyId key_id,
                                                            util::ByteView signature_key);

// The credential with its binding to `signature_key` filled in
// (CredentialSerializationFailed when the signer refuses or answers badly).
tl::expected<QorCredential, MlsError> bind_credential(QorCredential credential, util::ByteView signature_key,
                                                      const MemberBindingSigner& signer);

// Checks that `credential` binds `signature_key` to its DID under the key the
// resolver gives; InvalidCredential saying why otherwise (also for a
// credential without a binding).
tl::expected<void, MlsError> verify_member_binding(const QorCredential& credential, util::ByteView signature_key,
                                                   const MemberKeyResolver& resolver);

}  // namespace qor::mls::credential
