#include "protocol/admission/admission.h"

#include <gtest/gtest.h>

#include "did/did.h"
#include "primitives/primitives.h"

namespace qor::protocol::trust::admission {
namespace {

using capability_uri::CapabilityUri;
using challenge::ChallengeType;
using challenge::ChallengeVerification;

struct Identity {
  primitives::Ed25519KeyPair key = primitives::ed25519_generate();
  std::string did = [this] {
    qor::did::PublicKey pk;
    std::copy(key.public_key.begin(), key.public_key.end(), pk.begin());
    return qor::did::did_from_ed25519_public_key(pk).as_str();
  }();
};

const std::string CONTEXT = "ctx-1";
const std::string SAFETY = "qor:capability:content-safety/v1";
const std::string LATENCY = "qor:capability:latency-compliance/v1";

CapabilityUri uri(const std::string& text) { return CapabilityUri::from_str(text).value(); }

struct AdmissionFixture : ::testing::Test {
  Identity verifier, subject;
  IdentityDidPublicKeyResolver resolver;
  clock::ManualClock clock{1'000'000'000};

  ChallengeVerification record(const std::string& capability, bool passed = true) {
    ChallengeVerification v;
    v.verification_id = "0b5f2c1e-3d4a-4b6c-9e8f-112233445566";
    v.verifier_did = verifier.did;
    v.subject_did = subject.did;
    v.capability_uri = capability;
    v.challenge_type = ChallengeType{uri(capability)};
    v.verification_method.challenge_verified = v.challenge_type;
    v.passed = passed;
    v.expires_at = 2'000'000;
    v.context_id = CONTEXT;
    sign(v);
    return v;
  }
  void sign(ChallengeVerification& v) {
    v.verifier_signature =
        primitives::ed25519_sign(verifier.key.secret.view(), challenge::canonical_challenge_verification_bytes(v).value())
            .value();
  }
  std::string check(const std::vector<CapabilityRequirement>& reqs, const std::vector<CapabilityUri>& claimed,
                    const std::vector<ChallengeVerification>& proofs, std::string subject_did = "") {
    auto r = check_capability_requirements(reqs, claimed, proofs, CONTEXT,
                                           subject_did.empty() ? subject.did : subject_did, resolver, clock);
    return r ? "ok" : r.error().to_string();
  }
};

TEST_F(AdmissionFixture, LevelsAndEvidence) {
  const CapabilityRequirement self{uri(SAFETY), VerificationLevel::SelfAttested};
  const CapabilityRequirement proven{uri(SAFETY), VerificationLevel::ChallengeVerified};
  EXPECT_EQ(check({}, {}, {}), "ok");
  EXPECT_EQ(check({self}, {uri(SAFETY)}, {}), "ok");
  EXPECT_EQ(check({self}, {}, {}), "missing required capability: " + SAFETY);
  EXPECT_EQ(check({proven}, {uri(SAFETY)}, {}), "challenge verification required for capability: " + SAFETY);
  EXPECT_EQ(check({proven, self}, {}, {record(SAFETY)}), "ok");
  EXPECT_EQ(check({proven}, {}, {record(SAFETY, false), record(SAFETY)}), "ok");
  EXPECT_EQ(check({{uri("qor:capability:content-safety/v2"), VerificationLevel::ChallengeVerified}}, {}, {record(SAFETY)}),
            "challenge verification required for capability: qor:capability:content-safety/v2");
  // first unmet requirement in list order decides
  EXPECT_EQ(check({proven, {uri(LATENCY), VerificationLevel::SelfAttested}}, {}, {}),
            "challenge verification required for capability: " + SAFETY);
}

TEST_F(AdmissionFixture, EvidenceMustBeBoundToThisAdmission) {
  const CapabilityRequirement proven{uri(SAFETY), VerificationLevel::ChallengeVerified};
  const std::string refused = "challenge verification required for capability: " + SAFETY;
  EXPECT_EQ(check({proven}, {}, {record(SAFETY, false)}), refused);
  auto other_context = record(SAFETY);
  other_context.context_id = "ctx-2";
  sign(other_context);
  auto no_context = record(SAFETY);
  no_context.context_id.reset();
  sign(no_context);
  auto forged = record(SAFETY);
  forged.verifier_signature[0] ^= 1;
  for (const auto& v : {other_context, no_context, forged}) EXPECT_EQ(check({proven}, {}, {v}), refused);
  Identity someone;
  EXPECT_EQ(check({proven}, {}, {record(SAFETY)}, someone.did), refused);
  clock.set_secs(2'000'000);
  EXPECT_EQ(check({proven}, {}, {record(SAFETY)}), refused);
}

TEST_F(AdmissionFixture, EmptySubjectAndEncoding) {
  auto r = check_capability_requirements({}, {}, {}, CONTEXT, "", resolver, clock);
  EXPECT_EQ(r.error().to_string(), "subject_did must not be empty");

  const CapabilityRequirement req{uri(SAFETY), VerificationLevel::ChallengeVerified};
  const std::string json = R"({"capability":"qor:capability:content-safety/v1","verification_level":"ChallengeVerified"})";
  EXPECT_EQ(record::to_json_string(req).value(), json);
  EXPECT_EQ(record::from_json<CapabilityRequirement>(json).value(), req);
  EXPECT_EQ(record::from_json<CapabilityRequirement>(R"(["qor:capability:content-safety/v1",{"SelfAttested":null}])")
                .value()
                .verification_level,
            VerificationLevel::SelfAttested);
  EXPECT_TRUE(record::from_json<CapabilityRequirement>(R"({"capability":"qor:capability:content-safety/v1"})")
                  .error()
                  .message.starts_with("missing field `verification_level`"));
  EXPECT_TRUE(record::from_json<CapabilityRequirement>(R"({"capability":"qor:capability:Bad/v1","verification_level":"SelfAttested"})")
                  .error()
                  .message.starts_with("invalid kebab-case name: 'Bad' contains invalid character 'B'"));
  EXPECT_TRUE(record::from_json<CapabilityRequirement>(R"({"capability":"qor:capability:x/v1","verification_level":"Other"})")
                  .error()
                  .message.starts_with("unknown variant `Other`"));
}

}  // namespace
}  // namespace qor::protocol::trust::admission
