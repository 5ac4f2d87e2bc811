#include "protocol/participation/sybil_policy.h"

#include <cmath>

#include <gtest/gtest.h>

#include "../protocol_trust/identities.h"
#include "jcs/jcs.h"
#include "wire.h"

namespace qor::protocol::trust::sybil {
namespace {

using namespace participation_test;
using C = TrustSignalCategory;
using L = EarnedCapacityLevel;

ContextSybilPolicy full_policy() {
  ContextSybilPolicy p;
  p.min_signal_breadth = 2;
  p.min_weighted_strength = 1.5;
  p.required_signals = {{C::ParticipationHistory, 10, 3600, std::nullopt},
                        {C::Endorsement, 1, 60, ThresholdRequirement{2, 3, 0.5, 0.1, 0.5, 0.2}}};
  p.freshness_config = {86400, 0.25};
  p.capacity_policy.tiers = {{L::Veteran, 3, 100.0, 1000}, {L::Developing, 1, 0.0, 0}};
  p.require_device_attestation = true;
  return p;
}

TEST(ContextSybilPolicy, RoundTripsAndWrittenForms) {
  for (const auto& p : {full_policy(), ContextSybilPolicy{}}) {
    for (auto form : {record::Form::Named, record::Form::Positional})
      EXPECT_EQ(mp_read<ContextSybilPolicy>(to_hex(p, form)), p);
    EXPECT_EQ(json_read<ContextSybilPolicy>(record::to_json_string(p).value()), p);
    EXPECT_EQ(json_read<ContextSybilPolicy>(jcs::to_string(p).value()), p);
  }
  const ContextSybilPolicy empty;
  EXPECT_EQ(to_hex(empty), "86" + s("min_signal_breadth") + "c0" + s("min_weighted_strength") + "c0" +
                               s("required_signals") + "90" + s("freshness_config") + "82" + s("half_life_secs") +
                               "00" + s("min_weight") + "cb0000000000000000" + s("capacity_policy") + "81" +
                               s("tiers") + "90" + s("require_device_attestation") + "c2");
  ContextSybilPolicy p;
  p.min_signal_breadth = 1;
  p.min_weighted_strength = 2.0;  // always a float 64
  EXPECT_EQ(to_hex(p, record::Form::Positional), "96" "01" "cb4000000000000000" "90" "9200cb0000000000000000" "9190" "c2");
  EXPECT_EQ(record::to_json_string(empty).value(),
            R"({"min_signal_breadth":null,"min_weighted_strength":null,"required_signals":[],)"
            R"("freshness_config":{"half_life_secs":0,"min_weight":0.0},"capacity_policy":{"tiers":[]},)"
            R"("require_device_attestation":false})");
  EXPECT_EQ(jcs::to_string(empty).value(),
            R"({"capacity_policy":{"tiers":[]},"freshness_config":{"half_life_secs":0,"min_weight":0},)"
            R"("min_signal_breadth":null,"min_weighted_strength":null,"require_device_attestation":false,)"
            R"("required_signals":[]})");

  // A NaN total-strength minimum (never failing) keeps its value in
  // MessagePack; in JSON it becomes null and reads back as no minimum, which
  // the evaluation treats alike.
  p.min_weighted_strength = std::nan("");
  EXPECT_TRUE(std::isnan(*mp_read<ContextSybilPolicy>(to_hex(p)).min_weighted_strength));
  EXPECT_EQ(json_read<ContextSybilPolicy>(jcs::to_string(p).value()).min_weighted_strength, std::nullopt);
}

TEST(ContextSybilPolicy, Reading) {
  const std::string rest = s("required_signals") + "90" + s("freshness_config") + "920000" + s("capacity_policy") +
                           "9190" + s("require_device_attestation") + "c3";
  ContextSybilPolicy expected;
  expected.freshness_config = {0, 0.0};
  expected.require_device_attestation = true;
  EXPECT_EQ(mp_read<ContextSybilPolicy>("84" + rest), expected);  // both optional minimums left out
  EXPECT_EQ(json_read<ContextSybilPolicy>(
                R"({"required_signals":[],"freshness_config":[0,0],"capacity_policy":[[]],"require_device_attestation":true,)"
                R"("min_signal_breadth":null})"),
            expected);

  const std::pair<std::string, std::string> cases[] = {
      {"83" + s("freshness_config") + "920000" + s("capacity_policy") + "9190" + s("require_device_attestation") + "c3",
       "missing field `required_signals`"},
      {"85" + rest + s("required_signals") + "90", "duplicate field `required_signals`"},
      {"95c0c090920000" "9190", "invalid length 5, expected struct ContextSybilPolicy with 6 elements"},
      {"97c0c090920000" "9190" "c3" "c0", "array had incorrect length, expected 6"},
      {"96" "ff" "c0" "90" "920000" "9190" "c3", "invalid value: integer `-1`, expected u32"},
      {s("policy"), "invalid type: string \"policy\", expected struct ContextSybilPolicy"},
      {"2a", "invalid type: integer `42`, expected struct ContextSybilPolicy"},
  };
  for (const auto& [hex, error] : cases) EXPECT_EQ(mp_error<ContextSybilPolicy>(hex), error) << hex;
  EXPECT_EQ(json_error<ContextSybilPolicy>(R"({"required_signals":[],"freshness_config":[0,0],"capacity_policy":[[]]})"),
            "missing field `require_device_attestation`");
  EXPECT_EQ(json_error<ContextSybilPolicy>("true"), "invalid type: boolean `true`, expected struct ContextSybilPolicy");
}

// ---- evaluation ----

constexpr std::uint64_t NOW_SYBIL_POLICY = 10'000'000;

IdentityDepthAssessment assess(std::initializer_list<TrustSignal> signals) {
  IdentityDepthAssessment a;
  a.subject_did = "did:dht:zsubject";
  for (const auto& s : signals) a.add(s);
  return a;
}

TrustSignal sig(C category, std::uint64_t strength, std::uint64_t age) {
  return {category, strength, NOW_SYBIL_POLICY - age, std::nullopt};
}

std::string outcome(const IdentityDepthAssessment& a, const ContextSybilPolicy& p) {
  auto r = evaluate_sybil_resistance(a, p, NOW_SYBIL_POLICY);
  return r ? "ok" : r.error().to_string();
}

TEST(SybilResistance, ChecksInOrder) {
  ContextSybilPolicy open;
  ContextSybilPolicy device;
  device.require_device_attestation = true;
  ContextSybilPolicy breadth2;
  breadth2.min_signal_breadth = 2;
  ContextSybilPolicy strength1;
  strength1.min_weighted_strength = 1.0;
  ContextSybilPolicy halving = strength1;
  halving.min_weighted_strength = 5.0;
  halving.freshness_config = {100, 0.0};
  ContextSybilPolicy floor = halving;
  floor.min_weighted_strength = 8.0;
  floor.freshness_config.min_weight = 0.8;
  ContextSybilPolicy nan_strength;
  nan_strength.min_weighted_strength = std::nan("");
  ContextSybilPolicy history;
  history.required_signals = {{C::ParticipationHistory, 10, 100, std::nullopt}};
  ContextSybilPolicy two_required;
  two_required.required_signals = {{C::EconomicActivity, 1, 100, std::nullopt},
                                   {C::ParticipationHistory, 10, 100, std::nullopt}};
  ContextSybilPolicy everything = device;  // device first, though breadth fails too
  everything.min_signal_breadth = 3;

  const auto none = assess({});
  const auto one = assess({sig(C::ParticipationHistory, 10, 100)});
  struct Case {
    const char* name;
    IdentityDepthAssessment who;
    const ContextSybilPolicy* policy;
    std::string result;
  };
  const Case cases[] = {
      {"open policy", none, &open, "ok"},
      {"device missing", none, &device, "device attestation required but not present"},
      {"device present, strength ignored", assess({sig(C::DeviceAttestation, 0, 999999)}), &device, "ok"},
      {"device before breadth", none, &everything, "device attestation required but not present"},
      {"breadth short", one, &breadth2, "insufficient signal breadth: required 2, found 1"},
      {"breadth equal", assess({sig(C::ParticipationHistory, 1, 0), sig(C::EconomicActivity, 1, 0)}), &breadth2, "ok"},
      {"no signals, no strength", none, &strength1, "insufficient weighted strength: required 1.00, found -0.00"},
      {"one half-life halves", assess({sig(C::ParticipationHistory, 10, 100)}), &halving, "ok"},
      {"just below", assess({sig(C::ParticipationHistory, 9, 100)}), &halving,
       "insufficient weighted strength: required 5.00, found 4.50"},
      {"floor lifts the weight", assess({sig(C::ParticipationHistory, 10, 100)}), &floor, "ok"},
      {"NaN minimum passes", none, &nan_strength, "ok"},
      {"required missing", none, &history, "missing required signal: ParticipationHistory"},
      {"age equal passes", one, &history, "ok"},
      {"one second too old", assess({sig(C::ParticipationHistory, 10, 101)}), &history,
       "signal ParticipationHistory too stale: max_age_secs=100, signal_age_secs=101"},
      {"stale before weak", assess({sig(C::ParticipationHistory, 9, 101)}), &history,
       "signal ParticipationHistory too stale: max_age_secs=100, signal_age_secs=101"},
      {"one short", assess({sig(C::ParticipationHistory, 9, 0)}), &history,
       "signal ParticipationHistory strength 9 below required 10"},
      {"dated ahead is fresh", assess({{C::ParticipationHistory, 10, NOW_SYBIL_POLICY + 500, std::nullopt}}), &history, "ok"},
      {"first failing in list order", assess({sig(C::ParticipationHistory, 1, 0)}), &two_required,
       "missing required signal: EconomicActivity"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.who, *c.policy), c.result) << c.name;

  const auto e = evaluate_sybil_resistance(one, breadth2, NOW_SYBIL_POLICY).error();
  EXPECT_EQ(e, SybilResistanceError::insufficient_signal_breadth(2, 1));
  EXPECT_EQ("permission denied: sybil resistance check failed: " + e.to_string(),
            "permission denied: sybil resistance check failed: insufficient signal breadth: required 2, found 1");
}

struct Endorsements : ::testing::Test {
  testing::Identity subject, a, b, c;
  IdentityDidPublicKeyResolver resolver;
  clock::ManualClock clock{NOW_SYBIL_POLICY * 1000};
  ContextSybilPolicy policy;
  IdentityDepthAssessment who;

  Endorsements() {
    policy.required_signals = {{C::Endorsement, 1, 100, ThresholdRequirement{2, 3, 0.5, 0.1, 0.5, 0.2}}};
    who.subject_did = subject.did;
    who.add(sig(C::Endorsement, 3, 0));
  }
  AttestorInfo attestor(const testing::Identity& by, const std::string& about, std::set<std::string> endorses = {}) {
    Attestation att;
    att.id = "e-" + by.did;
    att.attestation_type = AttestationType::Endorsement;
    att.issuer = by.did;
    att.subject = about;
    att.claim = "trusted";
    att.issued_at = 1;
    att.signature = by.sign(canonical_attestation_bytes(att).value());
    return AttestorInfo{by.did, {}, std::move(endorses), att};
  }
  std::string run(const std::vector<AttestorInfo>& list) {
    Endorsers endorsers{list, resolver, clock};
    auto r = evaluate_sybil_resistance(who, policy, NOW_SYBIL_POLICY, &endorsers);
    return r ? "ok" : r.error().to_string();
  }
};

TEST_F(Endorsements, IndependenceOfEndorsers) {
  auto missing = evaluate_sybil_resistance(who, policy, NOW_SYBIL_POLICY).error();
  EXPECT_EQ(missing.to_string(),
            "endorsement independence insufficient: attestors required for endorsement independence check but not "
            "provided");
  EXPECT_EQ(missing, SybilResistanceError::endorsement_independence_insufficient(
                         "attestors required for endorsement independence check but not provided", 0.0, 0.5, 0, 2));
  // The signal itself is checked first.
  IdentityDepthAssessment stale = who;
  stale.add(sig(C::Endorsement, 3, 101));
  EXPECT_EQ(evaluate_sybil_resistance(stale, policy, NOW_SYBIL_POLICY).error().kind, SybilResistanceError::Kind::SignalTooStale);

  EXPECT_EQ(run({attestor(a, subject.did), attestor(b, subject.did)}), "ok");
  const std::string too_few = "endorsement independence insufficient: insufficient independent attestors";
  EXPECT_EQ(run({}), too_few);
  // One attestor listed twice counts once; an attestation about someone
  // else, or one issued by another than the attestor, does not count.
  EXPECT_EQ(run({attestor(a, subject.did), attestor(a, subject.did)}), too_few);
  EXPECT_EQ(run({attestor(a, subject.did), attestor(b, c.did)}), too_few);
  AttestorInfo borrowed = attestor(b, subject.did);
  borrowed.did = c.did;
  EXPECT_EQ(run({attestor(a, subject.did), borrowed}), too_few);
  // A forged signature does not count either.
  AttestorInfo forged = attestor(b, subject.did);
  forged.attestation->claim = "changed";
  EXPECT_EQ(run({attestor(a, subject.did), forged}), too_few);
  // Mutual endorsement drags the pair's independence to 0.6, under 0.7.
  policy.required_signals[0].threshold_requirement->independence_threshold = 0.7;
  EXPECT_EQ(run({attestor(a, subject.did, {b.did}), attestor(b, subject.did, {a.did})}),
            "endorsement independence insufficient: independence score too low");
  // A threshold requirement on another category is never evaluated.
  policy.required_signals[0].category = C::SocialAttestation;
  who.add(sig(C::SocialAttestation, 3, 0));
  EXPECT_EQ(evaluate_sybil_resistance(who, policy, NOW_SYBIL_POLICY).has_value(), true);
}

}  // namespace
}  // namespace qor::protocol::trust::sybil
