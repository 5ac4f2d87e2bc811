#pragma once
// Verified attestations cached per context and subject with a time-to-live,
// issuer-signed revocations, and the threshold progress of a subject.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "protocol/trust/attestation.h"
#include "protocol/trust/challenge.h"
#include "protocol/trust/revocation.h"
#include "protocol/trust/threshold.h"

namespace qor::protocol::trust {

struct CachedAttestation {
  Attestation attestation;
  std::uint64_t verified_at = 0;
  std::uint64_t ttl_secs = 0;
  bool operator==(const CachedAttestation&) const = default;

  static constexpr std::string_view record_name = "CachedAttestation";
  static constexpr auto fields() {
    return std::tuple{record::field("attestation", &CachedAttestation::attestation),
                      record::field("verified_at", &CachedAttestation::verified_at),
                      record::field("ttl_secs", &CachedAttestation::ttl_secs)};
  }
};

// Storage of the trust data of contexts; the runtime implements it over its
// store. Every failure is a Store error.
class TrustProtocolRepository {
 public:
  virtual ~TrustProtocolRepository() = default;
  virtual tl::expected<RevocationState, TrustError> get_revocation_state(const std::string& context_id) = 0;
  virtual tl::expected<std::vector<challenge::ChallengeVerification>, TrustError> get_challenge_results(
      const std::string& context_id, const std::string& subject_did) = 0;
  virtual tl::expected<std::vector<CachedAttestation>, TrustError> get_cached_attestations(
      const std::string& context_id, const std::string& subject_did) = 0;
  virtual tl::expected<void, TrustError> store_cached_attestation(const std::string& context_id,
                                                                  CachedAttestation cached) = 0;
  virtual tl::expected<void, TrustError> store_challenge_result(const std::string& context_id,
                                                                const challenge::ChallengeVerification& v) = 0;
  // Verified revocation notices of a context (one per attestation id and issuer).
  virtual tl::expected<std::vector<AttestationRevocation>, TrustError> get_revocations(
      const std::string& context_id) = 0;
  virtual tl::expected<void, TrustError> store_revocation(const std::string& context_id,
                                                          const AttestationRevocation& notice) = 0;
};

class AttestationCache {
 public:
  AttestationCache(TrustProtocolRepository& repository, std::uint64_t ttl_secs)
      : repository_(repository), ttl_secs_(ttl_secs) {}

  TrustProtocolRepository& repository() { return repository_; }

  // Verifies (with the checker, if any) and caches under the attestation's own subject.
  tl::expected<void, TrustError> verify_and_cache_with_revocation(const std::string& context_id,
                                                                  const Attestation& a,
                                                                  const DidPublicKeyResolver& resolver,
                                                                  const clock::Clock& clock,
                                                                  const AttestationRevocationChecker* checker);

  // The subject's attestations valid now. Fresh records are served without a
  // new signature check unless revoked or expired; stale ones are verified
  // again and renewed, or skipped.
  tl::expected<std::vector<Attestation>, TrustError> get_verified_attestations(const std::string& context_id,
                                                                               const std::string& subject_did,
                                                                               const DidPublicKeyResolver& resolver,
                                                                               const clock::Clock& clock);

  // Records an issuer's revocation after checking the issuer signed it; from
  // then on every verification through this cache refuses the attestation.
  tl::expected<void, TrustError> record_revocation(const std::string& context_id,
                                                   const AttestationRevocation& notice,
                                                   const DidPublicKeyResolver& resolver);

  // Stored flags and every stored notice that still verifies.
  tl::expected<RevocationList, TrustError> load_revocations(const std::string& context_id,
                                                            const DidPublicKeyResolver& resolver);

 private:
  TrustProtocolRepository& repository_;
  std::uint64_t ttl_secs_;
};

using ThresholdCounts = std::map<AttestationType, std::pair<std::uint32_t, std::uint32_t>>;

// (qualifying attestors, required count) per required type; a type without
// attestors counts zero, attestors without a requirement give no entry.
ThresholdCounts compute_threshold_counts(const std::map<AttestationType, ThresholdRequirement>& requirements,
                                         const std::map<AttestationType, std::vector<AttestorInfo>>& attestor_sets,
                                         const ThresholdVerification& check);

}  // namespace qor::protocol::trust
