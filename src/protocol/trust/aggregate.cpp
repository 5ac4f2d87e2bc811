#include "protocol/trust/aggregate.h"

#include <limits>

namespace qor::protocol::trust {

tl::expected<void, TrustError> AttestationCache::verify_and_cache_with_revocation(
    const std::string& context_id, const Attestation& a, const DidPublicKeyResolver& resolver,
    const clock::Clock& clock, const AttestationRevocationChecker* checker) {
  if (auto ok = verify_attestation_with_revocation(a, resolver, clock, checker); !ok) return ok;
  return repository_.store_cached_attestation(context_id, CachedAttestation{a, clock.now_secs(), ttl_secs_});
}

tl::expected<RevocationList, TrustError> AttestationCache::load_revocations(const std::string& context_id,
                                                                           const DidPublicKeyResolver& resolver) {
  auto flags = repository_.get_revocation_state(context_id);
  if (!flags) return tl::unexpected(flags.error());
  auto notices = repository_.get_revocations(context_id);
  if (!notices) return tl::unexpected(notices.error());
  RevocationList list(std::move(*flags));
  // A stored notice that no longer verifies (altered in storage) is ignored.
  for (const auto& n : *notices) (void)list.record(n, resolver);
  return list;
}

tl::expected<void, TrustError> AttestationCache::record_revocation(const std::string& context_id,
                                                                   const AttestationRevocation& notice,
                                                                   const DidPublicKeyResolver& resolver) {
  if (auto ok = verify_revocation(notice, resolver); !ok) return ok;
  return repository_.store_revocation(context_id, notice);
}

tl::expected<std::vector<Attestation>, TrustError> AttestationCache::get_verified_attestations(
    const std::string& context_id, const std::string& subject_did, const DidPublicKeyResolver& resolver,
    const clock::Clock& clock) {
  auto cached = repository_.get_cached_attestations(context_id, subject_did);
  if (!cached) return tl::unexpected(cached.error());
  const std::uint64_t now = clock.now_secs();
  auto revocations = load_revocations(context_id, resolver);
  if (!revocations) return tl::unexpected(revocations.error());

  std::vector<Attestation> out;
  for (const auto& record : *cached) {
    const std::uint64_t ttl = record.ttl_secs;
    const std::uint64_t fresh_until = record.verified_at > std::numeric_limits<std::uint64_t>::max() - ttl
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : record.verified_at + ttl;
    const Attestation& a = record.attestation;
    if (now > fresh_until) {
      if (!verify_attestation_with_revocation(a, resolver, clock, &*revocations)) continue;
      if (auto ok = repository_.store_cached_attestation(context_id, CachedAttestation{a, now, ttl_secs_}); !ok)
        return tl::unexpected(ok.error());
      out.push_back(a);
      continue;
    }
    if (revocations->check_revocation(a.id, a.issuer)) continue;
    if (a.expires_at && *a.expires_at < now) continue;
    out.push_back(a);
  }
  return out;
}

ThresholdCounts compute_threshold_counts(const std::map<AttestationType, ThresholdRequirement>& requirements,
                                         const std::map<AttestationType, std::vector<AttestorInfo>>& attestor_sets,
                                         const ThresholdVerification& check) {
  static const std::vector<AttestorInfo> none;
  ThresholdCounts counts;
  for (const auto& [type, requirement] : requirements) {
    auto it = attestor_sets.find(type);
    const auto& attestors = it == attestor_sets.end() ? none : it->second;
    auto result = check_threshold_attestation(type, attestors, requirement, check);
    counts[type] = {result.qualifying_attestors, requirement.required_count};
  }
  return counts;
}

}  // namespace qor::protocol::trust
