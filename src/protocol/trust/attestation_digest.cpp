#include "jcs/jcs.h"
#include "protocol/crypto/canonical.h"
#include "protocol/trust/attestation.h"

namespace qor::protocol::trust {

namespace canonical = qor::protocol::crypto::canonical;
using canonical::CanonicalField;

tl::expected<std::array<std::uint8_t, 32>, TrustError> canonical_attestation_bytes(const Attestation& a) {
  std::optional<util::Bytes> evidence;
  if (a.evidence) {
    auto bytes = record::to_msgpack(*a.evidence);
    if (!bytes) return tl::unexpected(TrustError::canonicalization_failed("evidence serialization failed: " + bytes.error().message));
    evidence = std::move(*bytes);
  }
  auto status = record::to_msgpack(a.revocation_status);
  if (!status)
    return tl::unexpected(
        TrustError::canonicalization_failed("revocation_status serialization failed: " + status.error().message));
  auto claim = jcs::to_vec(a.claim);
  if (!claim) return tl::unexpected(TrustError::canonicalization_failed("claim serialization failed: " + claim.error()));

  const CanonicalField fields[] = {
      CanonicalField::var_bytes(a.id),
      CanonicalField::u16(static_cast<std::uint16_t>(a.attestation_type)),
      CanonicalField::var_bytes(a.issuer),
      CanonicalField::var_bytes(a.subject),
      CanonicalField::var_bytes(*claim),
      evidence ? CanonicalField::var_bytes(*evidence) : CanonicalField::absent(),
      CanonicalField::u64(a.issued_at),
      a.expires_at ? CanonicalField::u64(*a.expires_at) : CanonicalField::absent(),
      CanonicalField::var_bytes(*status),
  };
  auto digest = canonical::canonical_hash(util::as_bytes(ATTESTATION_DOMAIN_TAG), fields);
  if (!digest) return tl::unexpected(TrustError::canonicalization_failed("canonical hash failed: " + digest.error().message()));
  return *digest;
}

}  // namespace qor::protocol::trust
