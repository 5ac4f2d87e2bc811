#include "protocol/crypto/envelope_seal.h"

#include "primitives/primitives.h"
#include "protocol/crypto/hpke.h"
#include "bytes/cursor.h"

namespace qor::protocol::crypto::envelope_seal {

using K = EnvelopeSealError::Kind;

std::string EnvelopeSealError::message() const {
  return (kind == K::HpkeEncryptionFailed ? "HPKE encryption failed: " : "HPKE decryption failed: ") + detail;
}

RoutingId derive_routing_id(std::string_view did, util::ByteView label) {
  util::ByteWriter w;
  w.u32_prefixed(did).raw(label);
  return primitives::sha256(w.view());
}

RoutingId derive_invitation_routing_id(std::string_view did) {
  return derive_routing_id(did, util::as_bytes("qor-invitations"));
}

RoutingId derive_key_package_routing_id(std::string_view did) {
  return derive_routing_id(did, util::as_bytes("qor-key-packages"));
}

tl::expected<util::Bytes, EnvelopeSealError> ed25519_pubkey_to_x25519(util::ByteView ed25519_public) {
  if (ed25519_public.size() != 32)
    return tl::unexpected(EnvelopeSealError{
        K::HpkeEncryptionFailed,
        "invalid Ed25519 public key: must be 32 bytes, got " + std::to_string(ed25519_public.size())});
  if (!primitives::ed25519_point_decodes(ed25519_public))
    return tl::unexpected(
        EnvelopeSealError{K::HpkeEncryptionFailed, "invalid Ed25519 public key: bytes do not decode to a curve point"});
  // The conversion also refuses small-order and mixed-order points, which no
  // honest key is and whose X25519 form would give a degenerate agreement.
  auto x = primitives::ed25519_public_to_x25519(ed25519_public);
  if (!x)
    return tl::unexpected(EnvelopeSealError{
        K::HpkeEncryptionFailed, "invalid Ed25519 public key: point of small order or outside the prime-order subgroup"});
  return std::move(*x);
}

namespace {
util::Bytes labelled(std::string_view label, std::string_view context_id, std::string_view creator_did) {
  util::ByteWriter w;
  w.raw(label).u32_prefixed(context_id).u32_prefixed(creator_did);
  return std::move(w).take();
}
}  // namespace

util::Bytes build_invitation_info(std::string_view context_id, std::string_view creator_did) {
  return labelled("qor-invitation-v1", context_id, creator_did);
}

util::Bytes build_invitation_aad(std::string_view context_id, std::string_view creator_did) {
  return labelled("qor-invitation-aad-v1", context_id, creator_did);
}

tl::expected<SealedInvitation, EnvelopeSealError> hpke_seal_invitation(util::ByteView plaintext,
                                                                       util::ByteView recipient_x25519,
                                                                       std::string_view context_id,
                                                                       std::string_view creator_did) {
  auto s = hpke::seal(recipient_x25519, build_invitation_info(context_id, creator_did),
                      build_invitation_aad(context_id, creator_did), plaintext);
  if (!s) return tl::unexpected(EnvelopeSealError{K::HpkeEncryptionFailed, s.error().message()});
  return SealedInvitation{std::move(s->enc), std::move(s->ciphertext)};
}

tl::expected<util::Bytes, EnvelopeSealError> hpke_open_invitation_with_external_dh(
    util::ByteView ciphertext, util::ByteView shared_secret, util::ByteView recipient_x25519, util::ByteView enc,
    std::string_view context_id, std::string_view creator_did) {
  auto pt = hpke::decap_and_open(shared_secret, recipient_x25519, enc, build_invitation_info(context_id, creator_did),
                                 build_invitation_aad(context_id, creator_did), ciphertext);
  if (!pt) return tl::unexpected(EnvelopeSealError{K::HpkeDecryptionFailed, pt.error().message()});
  return std::move(*pt);
}

}  // namespace qor::protocol::crypto::envelope_seal
