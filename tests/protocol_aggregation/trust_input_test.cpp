#include "protocol/aggregation/trust_input.h"

#include <gtest/gtest.h>

#include "../protocol_trust/identities.h"
#include "event_log/payload.h"
#include "protocol/trust/memory_repository.h"

namespace qor::protocol::trust {
namespace {

using testing::Identity;
namespace consequence = trust::consequence;

struct AggregateFixture : ::testing::Test {
  Identity issuer, second_issuer, subject, verifier;
  IdentityDidPublicKeyResolver resolver;
  clock::ManualClock clock{10'000'000};  // 10,000 s
  MemoryTrustRepository repo;
  AttestationCache cache{repo, 300};
  std::vector<event_log::Event> events;
  std::vector<consequence::ConsequenceRule> rules{
      {consequence::trigger::WarningCount{}, consequence::action::AssignRole{"observer"}, 3, {3600, 0}}};
  std::map<AttestationType, ThresholdRequirement> requirements;
  std::map<AttestationType, std::vector<AttestorInfo>> attestors;

  AggregateFixture() {
    event_log::Event joined;
    joined.event_type = event_log::EventType::MemberJoined;
    joined.actor_did = subject.did;
    joined.timestamp = 9'000;
    joined.payload =
        event_log::payload::encode_payload(event_log::payload::MembershipChangePayload{subject.did, "member"}).value();
    event_log::Event sent;
    sent.event_type = event_log::EventType::MessageSent;
    sent.actor_did = subject.did;
    sent.timestamp = 9'500;
    sent.sequence = 1;
    events = {joined, sent};
  }

  Attestation attestation(const Identity& by, std::string id, AttestationType type = AttestationType::Endorsement) {
    Attestation a;
    a.id = std::move(id);
    a.attestation_type = type;
    a.issuer = by.did;
    a.subject = subject.did;
    a.claim = {{"ok", true}};
    a.issued_at = 1;
    a.signature = by.sign(canonical_attestation_bytes(a).value());
    return a;
  }
  challenge::ChallengeVerification result(std::string id, std::optional<std::string> context, std::uint64_t expires_at) {
    challenge::ChallengeVerification v;
    v.verification_id = std::move(id);
    v.verifier_did = verifier.did;
    v.subject_did = subject.did;
    v.capability_uri = "qor:capability:schema-validation/v1";
    v.challenge_type = challenge::ChallengeType::schema_validation();
    v.verification_method.challenge_verified = v.challenge_type;
    v.passed = true;
    v.result = nlohmann::json::object();
    v.verified_at = 9'000;
    v.expires_at = expires_at;
    v.context_id = std::move(context);
    v.verifier_signature = verifier.sign(challenge::canonical_challenge_verification_bytes(v).value());
    return v;
  }
  tl::expected<TrustInput, TrustError> aggregate(const std::string& ctx = "ctx") {
    std::array<std::uint8_t, 32> root{};
    root[31] = 7;
    return aggregate_trust_input(
        {ctx, subject.did, events, root, rules, requirements, attestors, cache, resolver, clock});
  }
};

TEST_F(AggregateFixture, GathersEveryLayerOfTheSubject) {
  ASSERT_TRUE(cache.verify_and_cache_with_revocation("ctx", attestation(issuer, "a1"), resolver, clock, nullptr));
  ASSERT_TRUE(cache.verify_and_cache_with_revocation("ctx", attestation(second_issuer, "a2"), resolver, clock, nullptr));
  ASSERT_TRUE(repo.store_challenge_result("ctx", result("r-ok", "ctx", 20'000'000)));
  ASSERT_TRUE(repo.store_challenge_result("ctx", result("r-other-context", "elsewhere", 20'000'000)));
  ASSERT_TRUE(repo.store_challenge_result("ctx", result("r-expired", "ctx", 10'000)));  // expires at now
  auto tampered = result("r-tampered", "ctx", 20'000'000);
  tampered.passed = false;
  ASSERT_TRUE(repo.store_challenge_result("ctx", tampered));

  requirements = {{AttestationType::Endorsement, {2, 3, 0.5}}, {AttestationType::RoleAssignment, {1, 2, 0.0}}};
  attestors = {
      {AttestationType::Endorsement,
       {AttestorInfo{issuer.did, {"c1"}, {}, attestation(issuer, "a1")},
        AttestorInfo{second_issuer.did, {"c1"}, {}, attestation(second_issuer, "a2")}}},
      {AttestationType::IdentityLink, {AttestorInfo{issuer.did, {}, {}, attestation(issuer, "l", AttestationType::IdentityLink)}}}};

  auto input = aggregate().value();
  ASSERT_EQ(input.verified_attestations.size(), 2u);
  EXPECT_EQ(input.verified_attestations[0].id, "a1");
  EXPECT_EQ(input.participation_record.participation_count, 2u);
  EXPECT_EQ(input.participation_record.participation_duration_seconds, 500u);
  EXPECT_EQ(input.participation_record.attestation_history.size(), 2u);
  EXPECT_EQ(input.participation_record.computed_at, 10'000u);
  EXPECT_EQ(input.participation_record.event_log_root[31], 7);
  ASSERT_EQ(input.challenge_results.size(), 1u);
  EXPECT_EQ(input.challenge_results[0].verification_id, "r-ok");
  EXPECT_EQ(input.consequence_structure, rules);
  EXPECT_EQ(input.threshold_counts,
            (ThresholdCounts{{AttestationType::Endorsement, {2, 2}}, {AttestationType::RoleAssignment, {0, 1}}}));

  // Revoking one endorsement in the context's state removes it everywhere.
  repo.set_revocation_state("ctx", {{"a2", true}});
  auto after = aggregate().value();
  EXPECT_EQ(after.verified_attestations.size(), 1u);
  EXPECT_EQ(after.threshold_counts.at(AttestationType::Endorsement), (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
}

TEST_F(AggregateFixture, FailuresEndTheAggregation) {
  EXPECT_EQ(aggregate("ctx/../x").error().kind, TrustError::Kind::Store);
  events.clear();
  EXPECT_EQ(aggregate().error().to_string(), "event log is empty");
}

TEST_F(AggregateFixture, JsonForm) {
  ASSERT_TRUE(cache.verify_and_cache_with_revocation("ctx", attestation(issuer, "a1"), resolver, clock, nullptr));
  ASSERT_TRUE(repo.store_challenge_result("ctx", result("r-ok", "ctx", 20'000'000)));
  requirements = {{AttestationType::Endorsement, {1, 1, 0.0}}};
  auto text = trust_input_to_json(aggregate().value()).value();
  auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"verified_attestations", "participation_record", "challenge_results",
                                            "consequence_structure", "threshold_counts"}));
  EXPECT_EQ(j["threshold_counts"].dump(), R"({"Endorsement":[0,1]})");  // the attestor list is empty
  EXPECT_EQ(j["verified_attestations"][0]["id"], "a1");
  EXPECT_EQ(j["challenge_results"][0]["verification_id"], "r-ok");
  EXPECT_EQ(j["consequence_structure"].dump(),
            R"([{"trigger":"WarningCount","action":{"AssignRole":{"to_role":"observer"}},"threshold":3,)"
            R"("window":{"secs":3600,"nanos":0}}])");
  EXPECT_EQ(j["participation_record"]["subject_did"], subject.did);
}

TEST(MemoryTrustRepository, KeysFollowTheStoreRules) {
  MemoryTrustRepository repo;
  for (const std::string& bad : std::vector<std::string>{"a/b", "a\\b", "..", "a..b", std::string("a\0b", 3)})
    EXPECT_EQ(repo.get_revocation_state(bad).error().kind, TrustError::Kind::Store) << bad;
  for (const std::string& good : std::vector<std::string>{"ctx", "did:dht:abc", "a.b", ""}) EXPECT_TRUE(repo.get_revocation_state(good)) << good;

  auto cached = [](std::string subject, std::string id, std::uint64_t at) {
    CachedAttestation c;
    c.attestation.subject = std::move(subject);
    c.attestation.id = std::move(id);
    c.verified_at = at;
    return c;
  };
  ASSERT_TRUE(repo.store_cached_attestation("c", cached("s", "b", 1)));
  ASSERT_TRUE(repo.store_cached_attestation("c", cached("s", "a", 2)));
  ASSERT_TRUE(repo.store_cached_attestation("c", cached("s", "b", 3)));  // replaces
  ASSERT_TRUE(repo.store_cached_attestation("c", cached("t", "z", 4)));
  ASSERT_TRUE(repo.store_cached_attestation("d", cached("s", "z", 5)));
  EXPECT_EQ(repo.store_cached_attestation("c", cached("s", "x/y", 6)).error().kind, TrustError::Kind::Store);
  auto listed = repo.get_cached_attestations("c", "s").value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].attestation.id, "a");
  EXPECT_EQ(listed[1].verified_at, 3u);
}

}  // namespace
}  // namespace qor::protocol::trust
