#include "protocol/trust/threshold.h"

#include <gtest/gtest.h>

#include "identities.h"

namespace qor::protocol::trust {
namespace {

using testing::Identity;

struct ThresholdFixture : ::testing::Test {
  Identity subject, a, b, c;
  IdentityDidPublicKeyResolver resolver;
  clock::ManualClock clock{1'000'000};
  ThresholdVerification check{subject.did, resolver, clock, nullptr};
  ThresholdRequirement requirement{2, 3, 0.8};

  Attestation endorsement(const Identity& by, std::string about, std::string id = "e") {
    Attestation att;
    att.id = std::move(id);
    att.attestation_type = AttestationType::Endorsement;
    att.issuer = by.did;
    att.subject = std::move(about);
    att.claim = "trusted";
    att.issued_at = 1;
    att.signature = by.sign(canonical_attestation_bytes(att).value());
    return att;
  }
  AttestorInfo attestor(const Identity& who, std::set<std::string> contexts = {}, std::set<std::string> endorses = {}) {
    return AttestorInfo{who.did, std::move(contexts), std::move(endorses), endorsement(who, subject.did)};
  }
  ThresholdAttestationResult run(const std::vector<AttestorInfo>& list) {
    return check_threshold_attestation(AttestationType::Endorsement, list, requirement, check);
  }
};

TEST_F(ThresholdFixture, IndependenceScoreOfTheWorkedExample) {
  auto result = run({attestor(a, {"x", "y"}, {c.did}), attestor(b, {"x", "y"}), attestor(c, {}, {a.did})});
  EXPECT_EQ(result.qualifying_attestors, 3u);
  EXPECT_DOUBLE_EQ(result.independence_score, 0.8);
  EXPECT_TRUE(result.satisfied);

  auto seven = run({attestor(a, {"1", "2", "3", "4", "5", "6", "7"}), attestor(b, {"1", "2", "3", "4", "5", "6", "7"})});
  EXPECT_DOUBLE_EQ(seven.independence_score, 0.5);  // shared contexts cost at most the cap
  EXPECT_FALSE(seven.satisfied);
  EXPECT_EQ(seven.required_count, 2u);
  EXPECT_EQ(seven.independence_threshold, 0.8);
}

TEST_F(ThresholdFixture, OnlyVerifiedAttestationsOfDistinctIssuersCount) {
  Identity d;
  auto expired = attestor(c);
  expired.attestation->expires_at = 5;
  expired.attestation->signature = c.sign(canonical_attestation_bytes(*expired.attestation).value());
  auto forged = attestor(c);
  forged.attestation->claim = "altered after signing";
  auto about_someone_else = attestor(c);
  about_someone_else.attestation = endorsement(c, d.did);
  auto carried_for_another = attestor(d);
  carried_for_another.attestation = endorsement(c, subject.did);  // d presents c's attestation
  auto other_type = attestor(c);
  other_type.attestation->attestation_type = AttestationType::RoleAssignment;
  other_type.attestation->signature = c.sign(canonical_attestation_bytes(*other_type.attestation).value());
  auto revoked = attestor(c);
  RevocationState flags{{"e", true}};
  RevocationMapChecker checker(flags);

  struct Case {
    const char* name;
    AttestorInfo extra;
    const AttestationRevocationChecker* revocations;
  } cases[] = {
      {"expired", expired, nullptr},
      {"forged", forged, nullptr},
      {"about another subject", about_someone_else, nullptr},
      {"issued by someone else", carried_for_another, nullptr},
      {"another type", other_type, nullptr},
      {"no attestation", AttestorInfo{c.did, {}, {}, std::nullopt}, nullptr},
      {"same issuer again", attestor(a), nullptr},
  };
  for (const auto& cs : cases) {
    auto r = run({attestor(a), cs.extra});
    EXPECT_EQ(r.qualifying_attestors, 1u) << cs.name;
    EXPECT_FALSE(r.satisfied) << cs.name;
  }
  ThresholdVerification with_revocations{subject.did, resolver, clock, &checker};
  auto r = check_threshold_attestation(AttestationType::Endorsement, {attestor(a), revoked}, requirement,
                                       with_revocations);
  EXPECT_EQ(r.qualifying_attestors, 0u);  // both carry id "e", flagged revoked

  EXPECT_TRUE(run({attestor(a), attestor(b)}).satisfied);
  auto none = run({});
  EXPECT_EQ(none.independence_score, 1.0);
  EXPECT_FALSE(none.satisfied);
  requirement.required_count = 0;
  EXPECT_TRUE(run({}).satisfied);
}

}  // namespace
}  // namespace qor::protocol::trust
