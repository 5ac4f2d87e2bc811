#include "protocol/trust/aggregate.h"

#include <gtest/gtest.h>

#include "identities.h"

namespace qor::protocol::trust {
namespace {

using testing::Identity;

// In-memory store keyed as the runtime keys it.
class MemoryRepository : public TrustProtocolRepository {
 public:
  std::map<std::string, std::map<std::string, CachedAttestation>> attestations;  // "ctx/subject" -> id -> record
  RevocationState flags;
  std::vector<AttestationRevocation> notices;
  int store_calls = 0;
  bool fail_stores = false;

  tl::expected<RevocationState, TrustError> get_revocation_state(const std::string&) override { return flags; }
  tl::expected<std::vector<challenge::ChallengeVerification>, TrustError> get_challenge_results(
      const std::string&, const std::string&) override {
    return std::vector<challenge::ChallengeVerification>{};
  }
  tl::expected<std::vector<CachedAttestation>, TrustError> get_cached_attestations(const std::string& ctx,
                                                                                   const std::string& s) override {
    std::vector<CachedAttestation> out;
    for (const auto& [id, rec] : attestations[ctx + "/" + s]) out.push_back(rec);
    return out;
  }
  tl::expected<void, TrustError> store_cached_attestation(const std::string& ctx, CachedAttestation c) override {
    ++store_calls;
    if (fail_stores) return tl::unexpected(TrustError::store("disk full"));
    attestations[ctx + "/" + c.attestation.subject][c.attestation.id] = std::move(c);
    return {};
  }
  tl::expected<void, TrustError> store_challenge_result(const std::string&,
                                                        const challenge::ChallengeVerification&) override {
    return {};
  }
  tl::expected<std::vector<AttestationRevocation>, TrustError> get_revocations(const std::string&) override {
    return notices;
  }
  tl::expected<void, TrustError> store_revocation(const std::string&, const AttestationRevocation& n) override {
    notices.push_back(n);
    return {};
  }
};

struct CacheFixture : ::testing::Test {
  Identity issuer, subject, other;
  IdentityDidPublicKeyResolver resolver;
  clock::ManualClock clock{1'000'000};  // 1,000 s
  MemoryRepository repo;
  AttestationCache cache{repo, 300};

  Attestation make(std::string id, std::string about, std::optional<std::uint64_t> expires = std::nullopt) {
    Attestation a;
    a.id = std::move(id);
    a.attestation_type = AttestationType::Endorsement;
    a.issuer = issuer.did;
    a.subject = std::move(about);
    a.claim = {{"ok", true}};
    a.issued_at = 1;
    a.expires_at = expires;
    a.signature = issuer.sign(canonical_attestation_bytes(a).value());
    return a;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    const auto verified = cache.get_verified_attestations("ctx", subject.did, resolver, clock).value();
    for (const auto& a : verified) out.push_back(a.id);
    return out;
  }
};

TEST_F(CacheFixture, FreshRecordsServedStaleOnesReverifiedAndRenewed) {
  ASSERT_TRUE(cache.verify_and_cache_with_revocation("ctx", make("a", subject.did), resolver, clock, nullptr));
  ASSERT_TRUE(cache.verify_and_cache_with_revocation("ctx", make("elsewhere", other.did), resolver, clock, nullptr));
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});

  clock.set_secs(1'300);  // verified_at + ttl: still fresh, nothing rewritten
  const int stores = repo.store_calls;
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
  EXPECT_EQ(repo.store_calls, stores);

  clock.set_secs(1'301);  // stale: verified again and renewed
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
  EXPECT_EQ(repo.attestations["ctx/" + subject.did]["a"].verified_at, 1'301u);

  repo.fail_stores = true;
  clock.set_secs(5'000);
  EXPECT_EQ(cache.get_verified_attestations("ctx", subject.did, resolver, clock).error().to_string(),
            "store error: disk full");
}

TEST_F(CacheFixture, ExpiredRevokedAndTamperedRecordsAreSkipped) {
  ASSERT_TRUE(cache.verify_and_cache_with_revocation("ctx", make("exp", subject.did, 1'100), resolver, clock, nullptr));
  ASSERT_TRUE(cache.verify_and_cache_with_revocation("ctx", make("flag", subject.did), resolver, clock, nullptr));
  ASSERT_TRUE(cache.verify_and_cache_with_revocation("ctx", make("keep", subject.did), resolver, clock, nullptr));
  repo.flags = {{"flag", true}, {"keep", false}};
  clock.set_secs(1'100);
  EXPECT_EQ(ids(), (std::vector<std::string>{"exp", "keep"}));
  clock.set_secs(1'101);
  EXPECT_EQ(ids(), (std::vector<std::string>{"keep"}));

  // A stale record altered in storage fails re-verification and stays stored.
  repo.attestations["ctx/" + subject.did]["keep"].attestation.claim = {{"ok", false}};
  clock.set_secs(2'000);
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(repo.attestations["ctx/" + subject.did].contains("keep"));
}

TEST_F(CacheFixture, IssuerRevocationTakesEffectAndForgedOnesAreRefused) {
  ASSERT_TRUE(cache.verify_and_cache_with_revocation("ctx", make("a", subject.did), resolver, clock, nullptr));
  testing::IdentitySigner issuer_signer(issuer), other_signer(other);

  auto forged = sign_revocation("a", issuer.did, 1'000, "", other_signer).value();
  EXPECT_EQ(cache.record_revocation("ctx", forged, resolver).error().kind,
            TrustError::Kind::AttestationSignatureInvalid);
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});

  auto notice = sign_revocation("a", issuer.did, 1'000, "compromised", issuer_signer).value();
  ASSERT_TRUE(cache.record_revocation("ctx", notice, resolver));
  EXPECT_TRUE(ids().empty());  // fresh record skipped
  clock.set_secs(9'000);
  EXPECT_TRUE(ids().empty());  // stale record fails re-verification

  // Caching it again is refused as revoked.
  auto list = cache.load_revocations("ctx", resolver).value();
  EXPECT_EQ(cache.verify_and_cache_with_revocation("ctx", make("a", subject.did), resolver, clock, &list)
                .error()
                .to_string(),
            "attestation a: revoked at 1000");
}

TEST_F(CacheFixture, ThresholdCountsPerRequiredType) {
  std::map<AttestationType, ThresholdRequirement> requirements{{AttestationType::Endorsement, {2, 3, 0.5}},
                                                               {AttestationType::RoleAssignment, {1, 1, 0.0}}};
  std::map<AttestationType, std::vector<AttestorInfo>> sets{
      {AttestationType::Endorsement, {AttestorInfo{issuer.did, {}, {}, make("e", subject.did)}}},
      {AttestationType::IdentityLink, {AttestorInfo{issuer.did, {}, {}, std::nullopt}}}};
  ThresholdVerification check{subject.did, resolver, clock, nullptr};
  auto counts = compute_threshold_counts(requirements, sets, check);
  EXPECT_EQ(counts, (ThresholdCounts{{AttestationType::Endorsement, {1, 2}}, {AttestationType::RoleAssignment, {0, 1}}}));
}

}  // namespace
}  // namespace qor::protocol::trust
