#include "protocol/trust/attestation.h"

#include "crypto/signature.h"

namespace qor::protocol::trust {

tl::expected<void, TrustError> validate_evidence(const Attestation& a) {
  if (!a.evidence) {
    if (a.attestation_type == AttestationType::OutletIntegrity ||
        a.attestation_type == AttestationType::ParticipationWitness)
      return tl::unexpected(TrustError::evidence_invalid(
          a.id, std::string(attestation_type_name(a.attestation_type)) + " attestations require evidence"));
    return {};
  }
  if (a.evidence->evidence_type.empty())
    return tl::unexpected(TrustError::evidence_invalid(a.id, "evidence type must not be empty"));
  return {};
}

tl::expected<void, TrustError> verify_attestation_with_revocation(const Attestation& a,
                                                                  const DidPublicKeyResolver& resolver,
                                                                  const clock::Clock& clock,
                                                                  const AttestationRevocationChecker* checker) {
  auto key = resolver.resolve_public_key(a.issuer);
  if (!key) return tl::unexpected(key.error());
  auto digest = canonical_attestation_bytes(a);
  if (!digest) return tl::unexpected(digest.error());
  if (auto ok = qor::crypto::verify_ed25519_signature(*key, *digest, a.signature); !ok)
    return tl::unexpected(TrustError::attestation_signature_invalid(a.id, ok.error()));
  if (auto ok = validate_evidence(a); !ok) return ok;
  const std::uint64_t now = clock.now_secs();
  if (a.expires_at && *a.expires_at < now) return tl::unexpected(TrustError::attestation_expired(a.id, *a.expires_at));
  if (const auto& revoked = a.revocation_status.revoked) {
    if (revoked->revoked_by != a.issuer)
      return tl::unexpected(TrustError::revoked_by_mismatch(a.id, revoked->revoked_by, a.issuer));
    return tl::unexpected(TrustError::attestation_revoked(a.id, revoked->revoked_at));
  }
  if (checker)
    if (auto at = checker->check_revocation(a.id, a.issuer)) return tl::unexpected(TrustError::attestation_revoked(a.id, *at));
  return {};
}

}  // namespace qor::protocol::trust
