#include "protocol/trust/revocation.h"

#include "crypto/signature.h"
#include "protocol/crypto/canonical.h"

namespace qor::protocol::trust {

namespace canonical = qor::protocol::crypto::canonical;

std::optional<std::uint64_t> RevocationMapChecker::check_revocation(std::string_view id, std::string_view) const {
  auto it = state_.find(id);
  if (it != state_.end() && it->second) return 0;
  return std::nullopt;
}

tl::expected<std::array<std::uint8_t, 32>, TrustError> canonical_revocation_bytes(const AttestationRevocation& r) {
  auto digest = canonical::canonical_hash(util::as_bytes(REVOCATION_DOMAIN_TAG),
                                          {
                                              canonical::CanonicalField::var_bytes(r.attestation_id),
                                              canonical::CanonicalField::var_bytes(r.issuer),
                                              canonical::CanonicalField::u64(r.revoked_at),
                                              canonical::CanonicalField::var_bytes(r.reason),
                                          });
  if (!digest) return tl::unexpected(TrustError::canonicalization_failed("canonical hash failed: " + digest.error().message()));
  return *digest;
}

tl::expected<AttestationRevocation, TrustError> sign_revocation(std::string attestation_id, std::string issuer,
                                                                std::uint64_t revoked_at, std::string reason,
                                                                ChallengeSigner& signer) {
  AttestationRevocation r{std::move(attestation_id), std::move(issuer), revoked_at, std::move(reason), {}};
  auto digest = canonical_revocation_bytes(r);
  if (!digest) return tl::unexpected(digest.error());
  auto sig = signer.sign(*digest);
  if (!sig) return tl::unexpected(sig.error());
  r.signature = std::move(*sig);
  return r;
}

tl::expected<void, TrustError> verify_revocation(const AttestationRevocation& r,
                                                 const DidPublicKeyResolver& resolver) {
  auto key = resolver.resolve_public_key(r.issuer);
  if (!key) return tl::unexpected(key.error());
  auto digest = canonical_revocation_bytes(r);
  if (!digest) return tl::unexpected(digest.error());
  auto ok = qor::crypto::verify_ed25519_signature(*key, *digest, r.signature);
  if (!ok) return tl::unexpected(TrustError::attestation_signature_invalid(r.attestation_id, "revocation " + ok.error()));
  return {};
}

tl::expected<void, TrustError> RevocationList::record(const AttestationRevocation& notice,
                                                      const DidPublicKeyResolver& resolver) {
  if (auto ok = verify_revocation(notice, resolver); !ok) return ok;
  auto [it, inserted] = notices_.try_emplace({notice.attestation_id, notice.issuer}, notice.revoked_at);
  if (!inserted && notice.revoked_at < it->second) it->second = notice.revoked_at;
  return {};
}

std::optional<std::uint64_t> RevocationList::check_revocation(std::string_view id, std::string_view issuer) const {
  auto it = notices_.find({std::string(id), std::string(issuer)});
  if (it != notices_.end()) return it->second;
  auto flag = flags_.find(id);
  if (flag != flags_.end() && flag->second) return 0;
  return std::nullopt;
}

}  // namespace qor::protocol::trust
