// JSON forms read from and written for the Python trust functions.
#include <gtest/gtest.h>

#include "protocol/trust/aggregate.h"
#include "protocol/trust/challenge.h"
#include "protocol/trust/threshold.h"

namespace qor::protocol::trust {
namespace {

using challenge::ChallengeRequest;
using challenge::ChallengeResponse;
using challenge::ChallengeVerification;
using challenge::VerificationMethod;

template <class T>
std::string read_error(std::string_view text) {
  auto r = record::from_json<T>(text);
  EXPECT_FALSE(r) << text;
  if (r) return "";
  // Drop the " at line L column C" position.
  auto msg = r.error().message;
  return msg.substr(0, msg.rfind(" at line "));
}

const std::string REQUEST =
    R"({"challenge_id":"c1","challenge_type":"SchemaValidation","challenger_did":"did:x:a","subject_did":"did:x:b",)"
    R"("capability_uri":"u","parameters":null,"timeout":[60,5],"signature":[1,2,255]})";

TEST(ChallengeRequestJson, ReadsNamedAndPositionalForms) {
  auto r = record::from_json<ChallengeRequest>(REQUEST).value();
  EXPECT_EQ(r.challenge_type.text(), "qor:capability:schema-validation/v1");
  EXPECT_EQ(r.timeout.secs, 60u);
  EXPECT_EQ(r.timeout.nanos, 5u);
  EXPECT_TRUE(r.parameters.is_null());
  EXPECT_EQ(r.signature, (util::Bytes{1, 2, 255}));
  // Written back: the URI, never the legacy name; timeout as an object.
  EXPECT_EQ(record::to_json_string(r).value(),
            R"({"challenge_id":"c1","challenge_type":"qor:capability:schema-validation/v1","challenger_did":"did:x:a",)"
            R"("subject_did":"did:x:b","capability_uri":"u","parameters":null,"timeout":{"secs":60,"nanos":5},)"
            R"("signature":[1,2,255]})");
  auto positional = record::from_json<ChallengeRequest>(
      R"(["c1","qor:capability:schema-validation/v1","did:x:a","did:x:b","u",null,{"secs":60,"nanos":5},[1,2,255]])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(*positional, r);
  auto extra = REQUEST;
  extra.insert(1, R"("note":{"deep":[1]},)");
  EXPECT_EQ(record::from_json<ChallengeRequest>(extra).value(), r);
}

TEST(ChallengeRequestJson, RefusesMalformedRequests) {
  auto without = [](std::string_view member) {
    auto text = REQUEST;
    auto at = text.find("\"" + std::string(member) + "\":");
    auto end = text.find_first_of(",}", text.find(member == "timeout" ? "]" : ":", at));
    if (member == "timeout") end = text.find(',', text.find(']', at));
    text.erase(at, end - at + 1);
    return text;
  };
  struct Case {
    std::string text, error;
  } cases[] = {
      {without("timeout"), "missing field `timeout`"},
      {without("challenge_id"), "missing field `challenge_id`"},
      {R"({"challenge_id":"a","challenge_id":"b"})", "duplicate field `challenge_id`"},
      {std::string(REQUEST).replace(REQUEST.find("[1,2,255]"), 9, R"("AQL_")"),
       "invalid type: string \"AQL_\", expected a sequence"},
      {R"(["c1","SchemaValidation","a","b","u",null,[1,0]])",
       "invalid length 7, expected struct ChallengeRequest with 8 elements"},
      {R"(["c1","SchemaValidation","a","b","u",null,[1,0],[],9])", "trailing characters"},
      {"7", "invalid type: integer `7`, expected struct ChallengeRequest"},
      {std::string(REQUEST).replace(REQUEST.find("SchemaValidation"), 16, "Custom:qor:capability:x/v1"),
       "legacy Custom string uses reserved qor:capability:* prefix: qor:capability:x/v1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ChallengeRequest>(c.text), c.error) << c.text;
}

TEST(ChallengeResponseJson, ReadsBothFormsAndRequiresEveryMember) {
  auto r = record::from_json<ChallengeResponse>(
               R"({"completed_at":9,"result":{"passed":true},"responder_did":"did:x:b","challenge_id":"c1","signature":[7]})")
               .value();
  EXPECT_EQ(r, (ChallengeResponse{"c1", "did:x:b", {{"passed", true}}, 9, {7}}));
  EXPECT_EQ(record::from_json<ChallengeResponse>(R"(["c1","did:x:b",{"passed":true},9,[7]])").value(), r);
  EXPECT_EQ(read_error<ChallengeResponse>(R"({"challenge_id":"c1","responder_did":"d","result":1,"signature":[]})"),
            "missing field `completed_at`");
  EXPECT_EQ(read_error<ChallengeResponse>(R"({"challenge_id":"c1","responder_did":"d","completed_at":1,"signature":[]})"),
            "missing field `result`");
  EXPECT_EQ(read_error<ChallengeResponse>(R"(["c1","d",1,2])"),
            "invalid length 4, expected struct ChallengeResponse with 5 elements");
  EXPECT_EQ(read_error<ChallengeResponse>(R"(["c1","d",1,-2,[]])"), "invalid value: integer `-2`, expected u64");
}

ChallengeVerification sample_verification() {
  ChallengeVerification v;
  v.verification_id = "v1";
  v.verifier_did = "did:x:a";
  v.subject_did = "did:x:b";
  v.capability_uri = "qor:capability:schema-validation/v1";
  v.challenge_type = challenge::ChallengeType::schema_validation();
  v.verification_method.challenge_verified = v.challenge_type;
  v.passed = true;
  v.score = 3;
  v.result = {{"score", 3}};
  v.completed_at = 1;
  v.verified_at = 2;
  v.expires_at = 3;
  v.context_id = "ctx";
  v.verifier_signature = {9, 8};
  return v;
}

TEST(ChallengeVerificationJson, RoundTripsAndAcceptsEarlierNames) {
  const auto v = sample_verification();
  auto text = record::to_json_string(v).value();
  auto back = record::from_json<ChallengeVerification>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, v);

  auto renamed = text;
  for (auto [from, to] : {std::pair{"verification_id", "challenge_id"}, std::pair{"verifier_did", "challenger_did"},
                          std::pair{"subject_did", "responder_did"}})
    renamed.replace(renamed.find(from), std::string(from).size(), to);
  EXPECT_EQ(record::from_json<ChallengeVerification>(renamed).value(), v);
  EXPECT_EQ(record::to_json_string(record::from_json<ChallengeVerification>(renamed).value()).value(), text);

  auto both = text;
  both.insert(1, R"("challenge_id":"v1",)");
  EXPECT_EQ(read_error<ChallengeVerification>(both), "duplicate field `verification_id`");

  auto no_optionals = text;
  no_optionals.replace(no_optionals.find(R"("score":3,)"), 10, "");
  no_optionals.replace(no_optionals.find(R"("context_id":"ctx",)"), 19, "");
  auto read = record::from_json<ChallengeVerification>(no_optionals).value();
  EXPECT_FALSE(read.score);
  EXPECT_FALSE(read.context_id);

  auto no_result = text;
  no_result.replace(no_result.find(R"("result":{"score":3},)"), 21, "");
  EXPECT_EQ(read_error<ChallengeVerification>(no_result), "missing field `result`");

  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  const auto object = nlohmann::ordered_json::parse(text);
  for (const auto& [k, value] : object.items()) array.push_back(value);
  EXPECT_EQ(record::from_json<ChallengeVerification>(array.dump()).value(), v);
  array.erase(array.end() - 1);
  EXPECT_EQ(read_error<ChallengeVerification>(array.dump()),
            "invalid length 15, expected struct ChallengeVerification with 16 elements");
  EXPECT_EQ(read_error<ChallengeVerification>("true"),
            "invalid type: boolean `true`, expected struct ChallengeVerification");
}

TEST(VerificationMethodJson, ReadsTheAcceptedShapes) {
  auto read = [](std::string_view text) { return record::from_json<VerificationMethod>(text); };
  EXPECT_FALSE(read(R"("SelfAttested")")->challenge_verified);
  EXPECT_FALSE(read(R"({"SelfAttested":null})")->challenge_verified);
  EXPECT_EQ(read(R"({"ChallengeVerified":{"x":1,"challenge_type":"RateLimitCompliance"}})")->challenge_verified->text(),
            "qor:capability:rate-limit-compliance/v1");
  EXPECT_EQ(read(R"({"ChallengeVerified":["did:web:a:capability:t/v1"]})")->challenge_verified->text(),
            "did:web:a:capability:t/v1");
  EXPECT_EQ(read_error<VerificationMethod>(R"("ChallengeVerified")"),
            "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(read_error<VerificationMethod>(R"({"ChallengeVerified":{}})"), "missing field `challenge_type`");
  EXPECT_EQ(read_error<VerificationMethod>(R"({"ChallengeVerified":[]})"),
            "invalid length 0, expected struct variant VerificationMethod::ChallengeVerified with 1 element");
  EXPECT_EQ(read_error<VerificationMethod>(R"({"Other":null})"),
            "unknown variant `Other`, expected `SelfAttested` or `ChallengeVerified`");
  EXPECT_EQ(read_error<VerificationMethod>("3"), "invalid type: integer `3`, expected enum VerificationMethod");
}

TEST(ThresholdRequirementJson, DefaultsAndValidation) {
  const ThresholdRequirement expected{2, 3, 0.5, 0.1, 0.5, 0.2};
  EXPECT_EQ(record::from_json<ThresholdRequirement>(
                R"({"required_count":2,"total_attestors":3,"independence_threshold":0.5,"other":[1]})")
                .value(),
            expected);
  EXPECT_EQ(record::from_json<ThresholdRequirement>("[2,3,0.5]").value(), expected);
  EXPECT_EQ(record::from_json<ThresholdRequirement>("[2,3,1,0.3]").value(), (ThresholdRequirement{2, 3, 1.0, 0.3, 0.5, 0.2}));
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"required_count":2})", "missing field `total_attestors`"},
      {"[2,3]", "invalid length 2, expected struct ThresholdRequirementRaw with 6 elements"},
      {"[2,3,0.5,0,0,0,0]", "trailing characters"},
      {R"({"required_count":1,"required_count":1})", "duplicate field `required_count`"},
      {"[5,3,0.5]", "ThresholdRequirement::required_count (5) must be <= total_attestors (3)"},
      {"[1,3,1.0000001]", "ThresholdRequirement::independence_threshold must be in [0.0, 1.0], got 1.0000001"},
      {"[1,3,0.5,-0.25]", "ThresholdRequirement::shared_context_penalty must be non-negative, got -0.25"},
      {R"("x")", "invalid type: string \"x\", expected struct ThresholdRequirementRaw"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ThresholdRequirement>(c.text), c.error) << c.text;
  EXPECT_EQ(record::to_json_string(expected).value(),
            R"({"required_count":2,"total_attestors":3,"independence_threshold":0.5,"shared_context_penalty":0.1,)"
            R"("shared_context_penalty_cap":0.5,"mutual_endorsement_penalty":0.2})");
}

const std::string ATTESTATION =
    R"({"id":"a1","attestation_type":"Endorsement","issuer":"did:x:i","subject":"did:x:s","claim":{"k":1},)"
    R"("issued_at":5,"revocation_status":"Active","signature":[1,2]})";

TEST(AttestorInfoJson, ReadsObjectsAndArrays) {
  auto info = record::from_json<AttestorInfo>(
                  R"({"did":"did:x:i","context_memberships":["c2","c1","c2"],"endorsements":[],"extra":0,"attestation":)" +
                  ATTESTATION + "}")
                  .value();
  EXPECT_EQ(info.did, "did:x:i");
  EXPECT_EQ(info.context_memberships, (std::set<std::string>{"c1", "c2"}));
  ASSERT_TRUE(info.attestation);
  EXPECT_EQ(info.attestation->attestation_type, AttestationType::Endorsement);
  EXPECT_FALSE(record::from_json<AttestorInfo>(R"({"did":"d","context_memberships":[],"endorsements":["e"]})")
                   ->attestation);
  EXPECT_FALSE(record::from_json<AttestorInfo>(R"(["d",[],[],null])")->attestation);
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"did":"d","endorsements":[]})", "missing field `context_memberships`"},
      {R"({"context_memberships":[],"endorsements":[]})", "missing field `did`"},
      {R"({"did":"d","did":"d"})", "duplicate field `did`"},
      {R"(["d",[],[]])", "invalid length 3, expected struct AttestorInfo with 4 elements"},
      {R"(["d",[],[],null,1])", "trailing characters"},
      {"null", "invalid type: unit value, expected struct AttestorInfo"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<AttestorInfo>(c.text), c.error) << c.text;
}

TEST(CachedAttestationJson, ReadsTheThreeMembers) {
  auto cached = record::from_json<CachedAttestation>(R"({"ttl_secs":300,"verified_at":7,"attestation":)" + ATTESTATION +
                                                     "}")
                    .value();
  EXPECT_EQ(cached.attestation.id, "a1");
  EXPECT_EQ(cached.verified_at, 7u);
  EXPECT_EQ(cached.ttl_secs, 300u);
  EXPECT_EQ(record::from_json<CachedAttestation>("[" + ATTESTATION + ",7,300]").value(), cached);
  EXPECT_EQ(read_error<CachedAttestation>(R"({"verified_at":7,"ttl_secs":1})"), "missing field `attestation`");
  EXPECT_EQ(read_error<CachedAttestation>("[" + ATTESTATION + ",7]"),
            "invalid length 2, expected struct CachedAttestation with 3 elements");
  EXPECT_EQ(read_error<CachedAttestation>("[]"), "invalid length 0, expected struct CachedAttestation with 3 elements");
}

}  // namespace
}  // namespace qor::protocol::trust
