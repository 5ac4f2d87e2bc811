#pragma once
// Invitations sealed by HPKE to the invitee's identity key (in X25519 form),
// and the routing ids under which blobs for one participant are addressed.
#include <array>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

namespace qor::protocol::crypto::envelope_seal {

struct EnvelopeSealError {
  enum class Kind { HpkeEncryptionFailed, HpkeDecryptionFailed };
  Kind kind;
  std::string detail;
  std::string message() const;
};

using RoutingId = std::array<std::uint8_t, 32>;

// SHA-256(u32 len || did || label).
RoutingId derive_routing_id(std::string_view did, util::ByteView label);
RoutingId derive_invitation_routing_id(std::string_view did);
RoutingId derive_key_package_routing_id(std::string_view did);

tl::expected<util::Bytes, EnvelopeSealError> ed25519_pubkey_to_x25519(util::ByteView ed25519_public);

util::Bytes build_invitation_info(std::string_view context_id, std::string_view creator_did);
util::Bytes build_invitation_aad(std::string_view context_id, std::string_view creator_did);

struct SealedInvitation {
  util::Bytes enc;
  util::Bytes ciphertext;
};
tl::expected<SealedInvitation, EnvelopeSealError> hpke_seal_invitation(util::ByteView plaintext,
                                                                       util::ByteView recipient_x25519,
                                                                       std::string_view context_id,
                                                                       std::string_view creator_did);
// The shared secret comes from the key holder's X25519 agreement with enc.
tl::expected<util::Bytes, EnvelopeSealError> hpke_open_invitation_with_external_dh(
    util::ByteView ciphertext, util::ByteView shared_secret, util::ByteView recipient_x25519, util::ByteView enc,
    std::string_view context_id, std::string_view creator_did);

}  // namespace qor::protocol::crypto::envelope_seal
