// Small rules of the trust module: error texts, custody classification,
// threshold validation and revocation notices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "identities.h"
#include "protocol/trust/custody_violation.h"
#include "protocol/trust/revocation.h"
#include "protocol/trust/threshold.h"
#include "protocol/trust/trust_error.h"

namespace qor::protocol::trust {
namespace {

TEST(TrustErrorText, FixedWordings) {
  EXPECT_EQ(TrustError::system_capability_not_challengeable("qor:system:x").to_string(),
            "system capability 'qor:system:x' is not challengeable \xE2\x80\x94 system capabilities are feature "
            "flags, not testable capabilities");
  EXPECT_EQ(TrustError::outside_freshness_window("c", 60, 5).to_string(),
            "challenge c: outside freshness window (timeout 60s, completed at 5)");
  EXPECT_EQ(TrustError::revoked_by_mismatch("a", "did:unknown:pre-migration", "did:dht:z").to_string(),
            "attestation a: revoked_by 'did:unknown:pre-migration' does not match issuer 'did:dht:z'");
}

TEST(CustodyViolation, OnlyTheExactProtectedNamesAreCategoryA) {
  using custody_violation::ActionCategory;
  using custody_violation::classify_action;
  for (auto name : {"service", "identity", "did_document", "pre_rotation", "relay_config", "did_migration",
                    "key_management", "verification_method"})
    EXPECT_EQ(classify_action(name), ActionCategory::CategoryA) << name;
  for (auto name : {"Key_management", "key_management ", "key_managemen", "key_managementx", "", "abcdefghijkl",
                    "messaging"})
    EXPECT_EQ(classify_action(name), ActionCategory::CategoryB) << name;
}

TEST(ThresholdRequirement, ValidationOrderAndTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto req = [](std::uint32_t k, std::uint32_t n, double t, double ps = 0.1, double cap = 0.5, double pe = 0.2) {
    return ThresholdRequirement{k, n, t, ps, cap, pe};
  };
  struct Case {
    ThresholdRequirement r;
    std::string error;  // empty: valid
  } cases[] = {
      {req(3, 3, 1.0), ""},
      {req(0, 0, 0.0), ""},
      {req(1, 2, 0.5, -0.0, 0.0, 0.0), ""},
      {req(1, 2, 1.0000001), "ThresholdRequirement::independence_threshold must be in [0.0, 1.0], got 1.0000001"},
      {req(1, 2, nan), "ThresholdRequirement::independence_threshold must be finite, got NaN"},
      {req(1, 2, 2.0, inf), "ThresholdRequirement::shared_context_penalty must be finite, got inf"},
      {req(1, 2, 0.5, 0.1, -inf), "ThresholdRequirement::shared_context_penalty_cap must be finite, got -inf"},
      {req(1, 2, 0.5, -1e-7), "ThresholdRequirement::shared_context_penalty must be non-negative, got -0.0000001"},
      {req(1, 2, 0.5, 0.1, -2.0), "ThresholdRequirement::shared_context_penalty_cap must be non-negative, got -2"},
      {req(1, 2, 0.5, 0.1, 0.5, -0.25), "ThresholdRequirement::mutual_endorsement_penalty must be non-negative, got -0.25"},
      {req(5, 3, 0.5), "ThresholdRequirement::required_count (5) must be <= total_attestors (3)"},
  };
  for (const auto& c : cases) {
    auto ok = c.r.validate();
    EXPECT_EQ(ok ? std::string() : ok.error(), c.error);
  }
  ThresholdRequirementRaw raw{2, 1, 0.5};
  EXPECT_EQ(ThresholdRequirement::try_from(raw).error(), "ThresholdRequirement::required_count (2) must be <= total_attestors (1)");
  raw.total_attestors = 4;
  EXPECT_EQ(ThresholdRequirement::try_from(raw)->shared_context_penalty_cap, 0.5);
}

TEST(Revocation, OnlyTheIssuersSignedNoticeRevokesItsOwnAttestation) {
  testing::Identity issuer, other;
  IdentityDidPublicKeyResolver resolver;
  testing::IdentitySigner issuer_signer(issuer), other_signer(other);

  RevocationList list(RevocationState{{"flagged", true}, {"cleared", false}});
  auto notice = sign_revocation("att-1", issuer.did, 500, "key lost", issuer_signer).value();
  ASSERT_TRUE(list.record(notice, resolver));
  EXPECT_EQ(list.check_revocation("att-1", issuer.did), std::optional<std::uint64_t>(500));
  // Another issuer's attestation with the same id stays valid.
  EXPECT_EQ(list.check_revocation("att-1", other.did), std::nullopt);

  // A notice naming the issuer but signed by someone else is refused.
  auto forged = sign_revocation("att-2", issuer.did, 600, "", other_signer).value();
  auto refused = list.record(forged, resolver);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TrustError::Kind::AttestationSignatureInvalid);
  EXPECT_EQ(list.check_revocation("att-2", issuer.did), std::nullopt);
  auto altered = notice;
  altered.revoked_at = 1;
  EXPECT_FALSE(list.record(altered, resolver));

  // The earliest of repeated notices stands.
  ASSERT_TRUE(list.record(sign_revocation("att-1", issuer.did, 400, "", issuer_signer).value(), resolver));
  ASSERT_TRUE(list.record(sign_revocation("att-1", issuer.did, 900, "", issuer_signer).value(), resolver));
  EXPECT_EQ(list.check_revocation("att-1", issuer.did), std::optional<std::uint64_t>(400));

  // The stored flag map still answers for ids it flags.
  EXPECT_EQ(list.check_revocation("flagged", other.did), std::optional<std::uint64_t>(0));
  EXPECT_EQ(list.check_revocation("cleared", other.did), std::nullopt);
  RevocationMapChecker map(RevocationState{{"flagged", true}});
  EXPECT_EQ(map.check_revocation("flagged", "anyone"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(map.check_revocation("absent", "anyone"), std::nullopt);
}

}  // namespace
}  // namespace qor::protocol::trust
