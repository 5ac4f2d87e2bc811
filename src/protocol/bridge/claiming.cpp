#include "protocol/bridge/claiming.h"

#include <algorithm>

#include "bytes/cursor.h"
#include "crypto/signature.h"
#include "primitives/primitives.h"
#include "protocol/trust/resolver.h"

namespace qor::protocol::bridge::claiming {
namespace {

using K = ClaimError::Kind;

}  // namespace

std::string ClaimError::text() const {
  switch (kind) {
    case K::HandleMismatch: return "platform handle mismatch: attestation handle does not match shadow handle";
    case K::InvalidAttestation: return "identity attestation is invalid: " + first;
    case K::AlreadyClaimed: return "shadow " + first + " has already been claimed";
    case K::ShadowNotFound: return "shadow not found: " + first;
    case K::InvalidClaimSignature: return "claim request signature verification failed: " + first;
    case K::InvalidAttestationSignature: return "attestation signature verification failed: " + first;
    case K::UntrustedIssuer:
      return "attestation issuer " + first + " is not trusted by bridge " + second +
             ": only the bridge operator may vouch for a platform handle";
    case K::BridgeMismatch: return "shadow " + first + " is operated by bridge " + second + ", not " + third;
  }
  return {};
}

std::array<std::uint8_t, 32> claim_signing_digest(const ClaimRequest& request) {
  // Lengths are u32: an input of 4 GiB or more empties the builder, and its
  // digest then matches no real preimage (the domain tag is missing).
  util::ByteWriter w;
  w.raw(CLAIM_DOMAIN_TAG)
      .u32_prefixed(request.shadow_id)
      .u32_prefixed(request.claimant_did.as_str())
      .u32_prefixed(request.platform_handle)
      .u32_prefixed(request.attestation.id)
      .u64(request.timestamp);
  return primitives::sha256(w.view());
}

tl::expected<void, ClaimError> verify_claim_signature(const ClaimRequest& request) {
  auto key = did::extract_public_key_from_did(request.claimant_did);
  if (!key) return tl::unexpected(ClaimError{K::InvalidClaimSignature, key.error()});
  auto digest = claim_signing_digest(request);
  if (auto ok = qor::crypto::verify_ed25519_signature(*key, digest, request.claim_signature); !ok) {
    return tl::unexpected(ClaimError{K::InvalidClaimSignature, ok.error()});
  }
  return {};
}

tl::expected<void, ClaimError> verify_attestation_signature(const ClaimRequest& request) {
  const auto& a = request.attestation;
  auto key = did::extract_public_key_from_did(a.issuer);
  if (!key) return tl::unexpected(ClaimError{K::InvalidAttestationSignature, key.error()});
  auto digest = trust::canonical_attestation_bytes(a);
  if (!digest) return tl::unexpected(ClaimError{K::InvalidAttestationSignature, digest.error().to_string()});
  if (auto ok = qor::crypto::verify_ed25519_signature(*key, *digest, a.signature); !ok) {
    return tl::unexpected(ClaimError{K::InvalidAttestationSignature, ok.error()});
  }
  return {};
}

tl::expected<ShadowClaimEvent, ClaimError> claim_shadow(ShadowRegistry& registry, const ClaimRequest& request,
                                                        const ClaimTrust& trust) {
  auto it = std::ranges::find_if(registry.shadows, [&](const auto& s) { return s.shadow_id == request.shadow_id; });
  if (it == registry.shadows.end()) return tl::unexpected(ClaimError{K::ShadowNotFound, request.shadow_id});
  if (it->provenance_status == ShadowProvenanceStatus::Claimed) {
    return tl::unexpected(ClaimError{K::AlreadyClaimed, it->shadow_id});
  }
  const auto& a = request.attestation;
  if (a.attestation_type != trust::AttestationType::IdentityLink) {
    return tl::unexpected(ClaimError{
        K::InvalidAttestation,
        "expected IdentityLink attestation, got " + std::string(trust::attestation_type_name(a.attestation_type))});
  }
  if (a.subject != request.claimant_did.as_str()) {
    return tl::unexpected(ClaimError{K::InvalidAttestation, "attestation subject " + a.subject +
                                                                " does not match claimant DID " +
                                                                request.claimant_did.as_str()});
  }
  if (const auto& revoked = a.revocation_status.revoked) {
    if (revoked->revoked_by == a.issuer) return tl::unexpected(ClaimError{K::InvalidAttestation, "attestation has been revoked"});
    return tl::unexpected(ClaimError{K::InvalidAttestation, "attestation revoked_by " + revoked->revoked_by +
                                                                " does not match issuer " + a.issuer});
  }
  const auto handle = a.claim.is_object() ? a.claim.find("platform_handle") : a.claim.end();
  if (handle == a.claim.end() || !handle->is_string()) {
    return tl::unexpected(ClaimError{K::InvalidAttestation, "attestation claim missing 'platform_handle' field"});
  }
  if (handle->get_ref<const std::string&>() != it->platform_handle) {
    return tl::unexpected(ClaimError{K::HandleMismatch});
  }
  // Anyone can sign a statement about anyone's handle: only the operator of
  // the shadow's own bridge, who can see the platform account, is believed.
  if (trust.connector.bridge_id != it->bridge_id) {
    return tl::unexpected(ClaimError{K::BridgeMismatch, it->shadow_id, it->bridge_id, trust.connector.bridge_id});
  }
  if (a.issuer != trust.connector.operator_did.as_str()) {
    return tl::unexpected(ClaimError{K::UntrustedIssuer, a.issuer, trust.connector.bridge_id});
  }
  if (auto ok = verify_attestation_signature(request); !ok) return tl::unexpected(ok.error());
  // Expiry, evidence and the context's revocation list.
  const trust::IdentityDidPublicKeyResolver resolver;
  if (auto ok = trust::verify_attestation_with_revocation(a, resolver, trust.clock, trust.revocations); !ok) {
    return tl::unexpected(ClaimError{K::InvalidAttestation, ok.error().to_string()});
  }
  if (auto ok = verify_claim_signature(request); !ok) return tl::unexpected(ok.error());

  it->provenance_status = ShadowProvenanceStatus::Claimed;
  return ShadowClaimEvent{it->shadow_id,      request.claimant_did, request.platform_handle,
                          a.id,               registry.context_id,  request.timestamp};
}

}  // namespace qor::protocol::bridge::claiming
