#include "protocol/trust/attestation.h"

#include <gtest/gtest.h>

#include "identities.h"

namespace qor::protocol::trust {
namespace {

using testing::Identity;

struct AttestationFixture : ::testing::Test {
  Identity issuer, subject, other;
  IdentityDidPublicKeyResolver resolver;
  clock::ManualClock clock{1'000'000};  // 1,000 s

  Attestation make(AttestationType type = AttestationType::Endorsement) {
    Attestation a;
    a.id = "att-1";
    a.attestation_type = type;
    a.issuer = issuer.did;
    a.subject = subject.did;
    a.claim = {{"role", "reviewer"}, {"level", 3}};
    a.issued_at = 900;
    a.expires_at = 2'000;
    return a;
  }
  void sign(Attestation& a, const Identity& by) { a.signature = by.sign(canonical_attestation_bytes(a).value()); }
  tl::expected<void, TrustError> verify(const Attestation& a, const AttestationRevocationChecker* c = nullptr) {
    return verify_attestation_with_revocation(a, resolver, clock, c);
  }
};

TEST_F(AttestationFixture, SignedAttestationVerifiesUntilItsExpirySecond) {
  auto a = make();
  sign(a, issuer);
  EXPECT_TRUE(verify(a));
  clock.set_secs(2'000);
  EXPECT_TRUE(verify(a));
  clock.set_secs(2'001);
  EXPECT_EQ(verify(a).error().to_string(), "attestation att-1: expired at 2000");
}

TEST_F(AttestationFixture, RefusalsCarryTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(Attestation&)> prepare;  // runs before signing
    const Identity* signer;
    std::string error;
  };
  const std::string id = "attestation att-1: ";
  std::vector<Case> cases = {
      {"signed by another key", [](Attestation&) {}, &other, "signature invalid: signature verification failed"},
      {"outlet integrity without evidence", [](Attestation& a) { a.attestation_type = AttestationType::OutletIntegrity; },
       &issuer, "evidence invalid: OutletIntegrity attestations require evidence"},
      {"witness without evidence",
       [](Attestation& a) { a.attestation_type = AttestationType::ParticipationWitness; }, &issuer,
       "evidence invalid: ParticipationWitness attestations require evidence"},
      {"untyped evidence", [](Attestation& a) { a.evidence = AttestationEvidence{"", nullptr}; }, &issuer,
       "evidence invalid: evidence type must not be empty"},
      {"revoked by its issuer",
       [this](Attestation& a) { a.revocation_status = RevocationStatus::revoked_at(950, "lost key", issuer.did); },
       &issuer, "revoked at 950"},
      {"revoked by someone else",
       [this](Attestation& a) { a.revocation_status = RevocationStatus::revoked_at(950, "", other.did); }, &issuer,
       "revoked_by '" + other.did + "' does not match issuer '" + issuer.did + "'"},
      {"revoked before revokers were recorded",
       [](Attestation& a) { a.revocation_status = RevocationStatus::revoked_at(1, "", default_revoked_by()); },
       &issuer, "revoked_by 'did:unknown:pre-migration' does not match issuer '" + issuer.did + "'"},
      {"expired and revoked", [this](Attestation& a) {
         a.expires_at = 999;
         a.revocation_status = RevocationStatus::revoked_at(1, "", issuer.did);
       }, &issuer, "expired at 999"},
  };
  for (const auto& c : cases) {
    auto a = make();
    c.prepare(a);
    sign(a, *c.signer);
    auto r = verify(a);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string().rfind(id + c.error, 0), 0u) << c.name << ": " << r.error();
  }
  auto bad_issuer = make();
  bad_issuer.issuer = "did:web:x";
  EXPECT_EQ(verify(bad_issuer).error().to_string().rfind(
                "attestation : signature invalid: failed to extract public key from DID did:web:x: ", 0),
            0u);
}

TEST_F(AttestationFixture, CheckerIsAskedOnlyForActiveAttestations) {
  auto a = make();
  sign(a, issuer);
  RevocationMapChecker flagged(RevocationState{{"att-1", true}});
  RevocationMapChecker cleared(RevocationState{{"att-1", false}});
  EXPECT_EQ(verify(a, &flagged).error().to_string(), "attestation att-1: revoked at 0");
  EXPECT_TRUE(verify(a, &cleared));

  // A revocation recorded by the issuer's signed notice.
  testing::IdentitySigner issuer_signer(issuer);
  RevocationList list;
  ASSERT_TRUE(list.record(sign_revocation("att-1", issuer.did, 990, "", issuer_signer).value(), resolver));
  EXPECT_EQ(verify(a, &list).error().to_string(), "attestation att-1: revoked at 990");
}

TEST_F(AttestationFixture, DigestCoversTheSignedFieldsOnly) {
  const auto base = make();
  const auto digest = canonical_attestation_bytes(base).value();
  std::vector<std::function<void(Attestation&)>> uncovered = {
      [](Attestation& a) { a.renewal_interval = Duration{60, 0}; },
      [](Attestation& a) { a.renewed_at = 5; },
      [](Attestation& a) { a.signature = {1}; },
      [](Attestation& a) { a.claim = nlohmann::json::parse(R"({"level":3,"role":"reviewer"})"); },
  };
  for (auto& change : uncovered) {
    auto a = base;
    change(a);
    EXPECT_EQ(canonical_attestation_bytes(a).value(), digest);
  }
  std::vector<std::function<void(Attestation&)>> covered = {
      [](Attestation& a) { a.id += "x"; },
      [](Attestation& a) { a.attestation_type = AttestationType::ParticipationWitness; },
      [](Attestation& a) { a.issuer += "x"; },
      [](Attestation& a) { a.subject += "x"; },
      [](Attestation& a) { a.claim["level"] = 4; },
      [](Attestation& a) { a.evidence = AttestationEvidence{"t", nullptr}; },
      [](Attestation& a) { a.issued_at += 1; },
      [](Attestation& a) { a.expires_at.reset(); },
      [](Attestation& a) { a.revocation_status = RevocationStatus::revoked_at(0, "", ""); },
  };
  for (std::size_t i = 0; i < covered.size(); ++i) {
    auto a = base;
    covered[i](a);
    EXPECT_NE(canonical_attestation_bytes(a).value(), digest) << i;
  }
  // Evidence data is hashed with sorted keys.
  auto e1 = base, e2 = base;
  e1.evidence = AttestationEvidence{"t", nlohmann::json::parse(R"({"a":1,"b":2})")};
  e2.evidence = AttestationEvidence{"t", nlohmann::json::parse(R"({"b":2,"a":1})")};
  EXPECT_EQ(canonical_attestation_bytes(e1).value(), canonical_attestation_bytes(e2).value());
}

}  // namespace
}  // namespace qor::protocol::trust
