#include "protocol/trust/challenge.h"

#include <gtest/gtest.h>

#include "identities.h"

namespace qor::protocol::trust::challenge {
namespace {

using testing::Identity;
using testing::IdentitySigner;

struct ChallengeFixture : ::testing::Test {
  Identity challenger, subject, stranger;
  IdentityDidPublicKeyResolver resolver;
  clock::ManualClock clock{1'000'000'000};  // 1,000,000 s
  IdentitySigner challenger_signer{challenger};

  ChallengeRequest request(std::uint64_t timeout = 60) {
    ChallengeRequest r;
    r.challenge_id = "5e0c2a4f-6a0b-4c55-9d3e-7f1a2b3c4d5e";
    r.challenge_type = ChallengeType::schema_validation();
    r.challenger_did = challenger.did;
    r.subject_did = subject.did;
    r.capability_uri = "qor:capability:schema-validation/v1";
    r.parameters = nlohmann::json::object();
    r.timeout = {timeout, 0};
    r.signature = challenger.sign(canonical_challenge_request_bytes(r).value());
    return r;
  }
  ChallengeResponse response(const ChallengeRequest& req, std::uint64_t completed_at,
                             nlohmann::json result = {{"test_count", 5}, {"pass_count", 5}, {"score", 97}},
                             const Identity* by = nullptr) {
    const Identity& who = by ? *by : subject;
    ChallengeResponse r{req.challenge_id, who.did, std::move(result), completed_at, {}};
    r.signature = who.sign(canonical_challenge_response_bytes(r).value());
    return r;
  }
  tl::expected<ChallengeVerification, TrustError> verify(const ChallengeRequest& req, const ChallengeResponse& resp) {
    return verify_challenge_response(req, resp, resolver, clock, challenger_signer, std::string(64, 'c'));
  }
};

TEST_F(ChallengeFixture, AnsweredChallengeBecomesAVerifiableRecord) {
  auto req = request();
  auto v = verify(req, response(req, 999'990)).value();
  EXPECT_EQ(v.verification_id, req.challenge_id);
  EXPECT_EQ(v.verifier_did, challenger.did);
  EXPECT_EQ(v.subject_did, subject.did);
  EXPECT_TRUE(v.passed);
  EXPECT_EQ(v.score, std::optional<std::uint32_t>(97));
  EXPECT_EQ(v.verified_at, 1'000'000u);
  EXPECT_EQ(v.expires_at, 1'000'000u + 7'776'000u);
  EXPECT_EQ(v.verification_method.challenge_verified, req.challenge_type);
  EXPECT_TRUE(verify_challenge_verification(v, resolver, std::string(64, 'c'), subject.did, clock));

  // Only the whole seconds of the timeout are signed.
  auto nanos = req;
  nanos.timeout.nanos = 5;
  EXPECT_EQ(canonical_challenge_request_bytes(nanos).value(), canonical_challenge_request_bytes(req).value());
}

TEST_F(ChallengeFixture, FreshnessWindowEdges) {
  struct Case {
    std::uint64_t timeout, completed_at;
    bool accepted;
  } cases[] = {
      {60, 999'940, true},       {60, 1'000'300, true},       {60, 999'939, false},
      {60, 1'000'301, false},    {1'000'000, 0, true},        {1'000'000, 1'000'300, true},
      {1'000'000, 1'000'301, false}, {5'000'000, 0, true},
  };
  for (const auto& c : cases) {
    auto req = request(c.timeout);
    auto r = verify(req, response(req, c.completed_at));
    EXPECT_EQ(r.has_value(), c.accepted) << c.timeout << " " << c.completed_at;
    if (!c.accepted) {
      EXPECT_EQ(r.error().to_string(), "challenge " + req.challenge_id + ": outside freshness window (timeout " +
                                           std::to_string(c.timeout) + "s, completed at " +
                                           std::to_string(c.completed_at) + ")");
    }
  }
}

TEST_F(ChallengeFixture, MismatchesAndBadSignaturesAreRefusedInOrder) {
  auto req = request();
  auto good = response(req, 999'999);

  auto upper_id = good;
  upper_id.challenge_id[0] = 'E';
  EXPECT_EQ(verify(req, upper_id).error().to_string(),
            "challenge ID mismatch: expected " + req.challenge_id + ", got " + upper_id.challenge_id);

  auto from_stranger = response(req, 999'999, {{"passed", true}}, &stranger);
  EXPECT_EQ(verify(req, from_stranger).error().to_string(),
            "challenge responder mismatch: expected " + subject.did + ", got " + stranger.did);

  auto forged_request = req;
  forged_request.parameters = {{"strict", true}};
  EXPECT_EQ(verify(forged_request, good).error().kind, TrustError::Kind::RequestSignatureInvalid);

  auto forged_response = good;
  forged_response.result["score"] = 100;
  auto e = verify(req, forged_response);
  EXPECT_EQ(e.error().kind, TrustError::Kind::ChallengeSignatureInvalid);
  EXPECT_EQ(e.error().to_string().rfind("challenge " + req.challenge_id + ": signature invalid: ", 0), 0u);

  // A stale answer is refused before its signature is looked at.
  auto stale = good;
  stale.completed_at = 1;
  EXPECT_EQ(verify(req, stale).error().kind, TrustError::Kind::OutsideFreshnessWindow);
}

TEST_F(ChallengeFixture, OutcomeIsReadFromTheResult) {
  struct Case {
    nlohmann::json result;
    bool passed;
    std::uint32_t tests, passes;
    std::optional<std::uint32_t> score;
  } cases[] = {
      {{{"passed", false}, {"test_count", 5}, {"pass_count", 5}}, false, 5, 5, std::nullopt},
      {{{"test_count", 5}, {"pass_count", 5}}, true, 5, 5, std::nullopt},
      {{{"test_count", 0}, {"pass_count", 0}}, false, 0, 0, std::nullopt},
      {"not an object", false, 0, 0, std::nullopt},
      {{{"score", -1}}, false, 0, 0, std::nullopt},
      {{{"score", 2.5}}, false, 0, 0, std::nullopt},
      {{{"score", "7"}}, false, 0, 0, std::nullopt},
      {{{"score", 7}, {"test_count", 4294967297ull}, {"pass_count", 3.0}}, false, 1, 0, 7},
  };
  for (const auto& c : cases) {
    auto req = request();
    auto v = verify(req, response(req, 1'000'000, c.result)).value();
    EXPECT_EQ(v.passed, c.passed) << c.result;
    EXPECT_EQ(v.test_count, c.tests) << c.result;
    EXPECT_EQ(v.pass_count, c.passes) << c.result;
    EXPECT_EQ(v.score, c.score) << c.result;
  }
}

}  // namespace
}  // namespace qor::protocol::trust::challenge
