#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "crypto/signature.h"
#include "identities.h"
#include "protocol/trust/challenge.h"

namespace qor::protocol::trust::challenge {
namespace {

using testing::Identity;
using testing::IdentitySigner;

struct IssueFixture : ::testing::Test {
  Identity challenger, subject;
  IdentitySigner signer{challenger};

  tl::expected<ChallengeRequest, TrustError> issue(const std::string& type, nlohmann::json parameters,
                                                   std::string capability = "anything at all") {
    auto t = ChallengeType::parse(type);
    EXPECT_TRUE(t) << type;
    return issue_challenge(challenger.did, subject.did, *t, std::move(capability), std::move(parameters), {300, 7},
                           signer);
  }
};

TEST_F(IssueFixture, IssuedRequestIsSignedByTheChallengerAndKeepsItsArguments) {
  auto r = issue("qor:capability:latency-compliance/v1", {{"max_ms", 250}}, "not even a URI").value();
  EXPECT_TRUE(std::regex_match(r.challenge_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << r.challenge_id;
  EXPECT_EQ(r.challenge_type.text(), "qor:capability:latency-compliance/v1");
  EXPECT_EQ(r.challenger_did, challenger.did);
  EXPECT_EQ(r.subject_did, subject.did);
  EXPECT_EQ(r.capability_uri, "not even a URI");
  EXPECT_EQ(r.parameters, (nlohmann::json{{"max_ms", 250}}));
  EXPECT_EQ(r.timeout.secs, 300u);
  EXPECT_EQ(r.timeout.nanos, 7u);
  EXPECT_TRUE(qor::crypto::verify_ed25519_signature(challenger.key.public_key,
                                                    canonical_challenge_request_bytes(r).value(), r.signature));
  EXPECT_NE(issue("qor:capability:idempotency/v1", nullptr)->challenge_id, r.challenge_id);
}

TEST_F(IssueFixture, ChallengeTypesAndParametersAreChecked) {
  const std::string schema_error_prefix = "invalid challenge parameters for qor:capability:latency-compliance/v1: ";
  struct Case {
    std::string type;
    nlohmann::json parameters;
    std::string error;  // empty: issued
  } cases[] = {
      {"qor:system:relay-operation", nullptr,
       "system capability 'qor:system:relay-operation' is not challengeable \u2014 system capabilities are feature "
       "flags, not testable capabilities"},
      {"qor:system:not-registered", nullptr,
       "system capability 'qor:system:not-registered' is not challengeable \u2014 system capabilities are feature "
       "flags, not testable capabilities"},
      {"qor:capability:unknown-test/v1", nullptr, "unknown challenge capability URI: qor:capability:unknown-test/v1"},
      {"qor:capability:latency-compliance/v2", nullptr,
       "unknown challenge capability URI: qor:capability:latency-compliance/v2"},
      // A DID-scoped capability has no schema: any parameters go.
      {"did:web:lab:capability:custom-test/v3", {{"max_ms", "not a number"}}, ""},
      // Null parameters skip the schema; an empty object is checked against it.
      {"qor:capability:latency-compliance/v1", nullptr, ""},
      {"qor:capability:latency-compliance/v1", nlohmann::json::object(), schema_error_prefix},
      {"qor:capability:latency-compliance/v1", {{"max_ms", 0}}, schema_error_prefix},
      {"qor:capability:mathematical-reasoning/v1", {{"difficulty", "advanced"}}, ""},
      {"qor:capability:mathematical-reasoning/v1", {{"difficulty", "easy"}},
       "invalid challenge parameters for qor:capability:mathematical-reasoning/v1: "},
      // A capability without a schema takes any parameters.
      {"qor:capability:idempotency/v1", {1, 2, 3}, ""},
  };
  for (const auto& c : cases) {
    auto r = issue(c.type, c.parameters);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.type << " " << c.parameters << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.type << " " << c.parameters;
    if (c.error.ends_with(": ")) {
      EXPECT_EQ(r.error().kind, TrustError::Kind::InvalidChallengeParameters);
      EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error();
      EXPECT_GT(r.error().to_string().size(), c.error.size()) << "the violation is named";
    } else {
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST_F(IssueFixture, SignerFailureIsReturnedUnchanged) {
  struct Refusing : ChallengeSigner {
    tl::expected<util::Bytes, TrustError> sign(util::ByteView) override {
      return tl::unexpected(TrustError::challenge_signing_failed("custody locked"));
    }
  } refusing;
  auto r = issue_challenge(challenger.did, subject.did, ChallengeType::schema_validation(),
                           "qor:capability:schema-validation/v1", nlohmann::json::object(), {300, 0}, refusing);
  EXPECT_EQ(r.error().to_string(), "challenge signing failed: custody locked");
}

TEST(ChallengeId, IsARandomVersionFourUuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_challenge_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// An issued request travels as JSON and verifies after the round trip.
TEST_F(IssueFixture, RequestJsonRoundTripKeepsTheSignatureValid) {
  auto r = issue("RateLimitCompliance", {{"window", 60}, {"a", nullptr}}).value();
  auto text = record::to_json_string(r).value();
  EXPECT_TRUE(text.starts_with(R"({"challenge_id":")")) << text;
  EXPECT_NE(text.find(R"("challenge_type":"qor:capability:rate-limit-compliance/v1")"), std::string::npos);
  EXPECT_NE(text.find(R"("timeout":{"secs":300,"nanos":7},"signature":[)"), std::string::npos) << text;
  auto back = record::from_json<ChallengeRequest>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);
  EXPECT_TRUE(qor::crypto::verify_ed25519_signature(challenger.key.public_key,
                                                    canonical_challenge_request_bytes(*back).value(), back->signature));
}

}  // namespace
}  // namespace qor::protocol::trust::challenge
