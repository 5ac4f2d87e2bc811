#include <gtest/gtest.h>

#include "identities.h"
#include "protocol/trust/challenge.h"

namespace qor::protocol::trust::challenge {
namespace {

using testing::Identity;

const std::string CONTEXT(64, 'c');

struct Fixture : ::testing::Test {
  Identity verifier, subject;
  IdentityDidPublicKeyResolver resolver;
  clock::ManualClock clock{1'000'000'000};  // 1,000,000 s

  ChallengeVerification signed_record(const Identity& by, std::string subject_did) {
    ChallengeVerification v;
    v.verification_id = "0b5f2c1e-3d4a-4b6c-9e8f-112233445566";
    v.verifier_did = by.did;
    v.subject_did = std::move(subject_did);
    v.capability_uri = "qor:capability:schema-validation/v1";
    v.challenge_type = ChallengeType::schema_validation();
    v.verification_method.challenge_verified = v.challenge_type;
    v.passed = true;
    v.score = 90;
    v.test_count = 5;
    v.pass_count = 5;
    v.result = {{"passed", true}};
    v.completed_at = 999'990;
    v.verified_at = 1'000'000;
    v.expires_at = 1'000'000 + VERIFICATION_VALIDITY_SECS;
    v.context_id = CONTEXT;
    resign(v, by);
    return v;
  }
  void resign(ChallengeVerification& v, const Identity& by) {
    v.verifier_signature = by.sign(canonical_challenge_verification_bytes(v).value());
  }
  tl::expected<void, TrustError> check(const ChallengeVerification& v, const TrustedVerifiers* trusted = nullptr) {
    return verify_challenge_verification(v, resolver, CONTEXT, subject.did, clock, trusted);
  }
};

TEST_F(Fixture, SignedRecordVerifiesUntilItsExpirySecond) {
  auto v = signed_record(verifier, subject.did);
  EXPECT_TRUE(check(v));
  clock.set_secs(v.expires_at - 1);
  EXPECT_TRUE(check(v));
  clock.set_secs(v.expires_at);
  EXPECT_EQ(check(v).error().to_string(),
            "challenge verification " + v.verification_id + ": expired at 8776000 (now 8776000)");
}

TEST_F(Fixture, UncoveredFieldsMayChangeCoveredOnesMayNot) {
  const auto v = signed_record(verifier, subject.did);
  std::vector<std::function<void(ChallengeVerification&)>> uncovered = {
      [](auto& r) { r.result = nullptr; },
      [](auto& r) { r.completed_at += 1; },
      [](auto& r) { r.verification_method.challenge_verified.reset(); },
  };
  for (auto& change : uncovered) {
    auto r = v;
    change(r);
    EXPECT_TRUE(check(r));
  }
  std::vector<std::function<void(ChallengeVerification&)>> covered = {
      [](auto& r) { r.verification_id += "x"; },
      [](auto& r) { r.capability_uri += "x"; },
      [](auto& r) { r.challenge_type = *ChallengeType::from_legacy("RateLimitCompliance"); },
      [](auto& r) { r.passed = false; },
      [](auto& r) { r.score = 0; },
      [](auto& r) { r.score.reset(); },
      [](auto& r) { r.test_count += 1; },
      [](auto& r) { r.pass_count += 1; },
      [](auto& r) { r.verified_at += 1; },
      [](auto& r) { r.expires_at += 1; },
      [](auto& r) { r.context_id = std::nullopt; },
      [](auto& r) { r.verifier_signature.resize(63); },
  };
  for (std::size_t i = 0; i < covered.size(); ++i) {
    auto r = v;
    covered[i](r);
    auto e = check(r);
    ASSERT_FALSE(e) << i;
    EXPECT_EQ(e.error().kind, TrustError::Kind::VerifierSignatureInvalid) << i << " " << e.error();
  }
  auto short_sig = v;
  short_sig.verifier_signature.resize(63);
  EXPECT_EQ(check(short_sig).error().to_string(), "challenge verification " + v.verification_id +
                                                      ": verifier signature invalid: signature must be 64 bytes, got 63");
}

TEST_F(Fixture, WrongSubjectContextOrVerifierIsRefusedInOrder) {
  Identity other;
  auto wrong_subject = signed_record(verifier, other.did);
  EXPECT_EQ(check(wrong_subject).error().to_string(),
            "challenge verification " + wrong_subject.verification_id + ": subject mismatch (record " + other.did +
                ", expected " + subject.did + ")");

  auto no_context = signed_record(verifier, subject.did);
  no_context.context_id.reset();
  resign(no_context, verifier);
  EXPECT_EQ(check(no_context).error().to_string(), "challenge verification " + no_context.verification_id +
                                                       ": context mismatch (record None, expected " + CONTEXT + ")");
  auto other_context = signed_record(verifier, subject.did);
  other_context.context_id = "c\"x";
  resign(other_context, verifier);
  EXPECT_EQ(check(other_context).error().to_string(), "challenge verification " + other_context.verification_id +
                                                          ": context mismatch (record Some(\"c\\\"x\"), expected " +
                                                          CONTEXT + ")");

  // Signed by someone other than the named verifier: the signature fails
  // before the (also wrong) subject is looked at.
  auto forged = signed_record(verifier, other.did);
  resign(forged, other);
  EXPECT_EQ(check(forged).error().kind, TrustError::Kind::VerifierSignatureInvalid);

  auto bad_did = signed_record(verifier, subject.did);
  bad_did.verifier_did = "did:web:example.com";
  EXPECT_EQ(check(bad_did).error().kind, TrustError::Kind::AttestationSignatureInvalid);
  EXPECT_EQ(check(bad_did).error().to_string().rfind("attestation : signature invalid: failed to extract public key "
                                                     "from DID did:web:example.com: ",
                                                     0),
            0u);
}

// A subject that signs its own result has proven nothing.
TEST_F(Fixture, SelfVerifiedRecordsAndUntrustedVerifiersAreRefused) {
  auto self = signed_record(subject, subject.did);
  auto e = check(self);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, TrustError::Kind::VerifierSignatureInvalid);

  auto good = signed_record(verifier, subject.did);
  Identity stranger;
  TrustedVerifiers only_stranger{stranger.did};
  TrustedVerifiers with_verifier{stranger.did, verifier.did};
  EXPECT_FALSE(check(good, &only_stranger));
  EXPECT_TRUE(check(good, &with_verifier));
}

TEST_F(Fixture, SelectionsKeepVerifiedRecordsInOrder) {
  Identity v2;
  std::vector<ChallengeVerification> records = {signed_record(verifier, subject.did), signed_record(subject, subject.did),
                                                signed_record(v2, subject.did)};
  records[2].verification_id = "second";
  resign(records[2], v2);
  auto refs = verified_only(records, resolver, CONTEXT, subject.did, clock);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(&refs[0].get(), &records[0]);
  EXPECT_EQ(&refs[1].get(), &records[2]);
  retain_verified(records, resolver, CONTEXT, subject.did, clock);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].verification_id, "second");
  std::vector<ChallengeVerification> none;
  EXPECT_TRUE(verified_only(none, resolver, CONTEXT, subject.did, clock).empty());
}

TEST(ChallengeTypeText, ReadingRules) {
  struct Case {
    std::string in, out_or_error;
    bool ok;
  } cases[] = {
      {"RateLimitCompliance", "qor:capability:rate-limit-compliance/v1", true},
      {"SchemaValidation", "qor:capability:schema-validation/v1", true},
      {"schemaValidation", "malformed capability URI: URI must start with 'qor:' or 'did:', got 'schemaValidation'", false},
      {"did:dht:abc:capability:my-test/v2", "did:dht:abc:capability:my-test/v2", true},
      {"Custom:did:key:z1:capability:x-y/v3", "did:key:z1:capability:x-y/v3", true},
      {"Custom:qor:capability:schema-validation/v1",
       "legacy Custom string uses reserved qor:capability:* prefix: qor:capability:schema-validation/v1", false},
      {"Custom:nonsense", "legacy Custom string 'nonsense' is not a valid capability URI", false},
  };
  for (const auto& c : cases) {
    auto t = ChallengeType::parse(c.in);
    ASSERT_EQ(t.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? t->text() : t.error(), c.out_or_error) << c.in;
  }
}

}  // namespace
}  // namespace qor::protocol::trust::challenge
