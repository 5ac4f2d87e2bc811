#include "protocol/participation/capacity.h"

#include <cmath>

#include <gtest/gtest.h>

#include "jcs/jcs.h"
#include "protocol/participation/assessment.h"
#include "protocol/participation/earned_capacity.h"
#include "wire.h"

namespace qor::protocol::trust::sybil {
namespace {

using namespace participation_test;
using L = EarnedCapacityLevel;
using C = TrustSignalCategory;

const CapacityTierThreshold EXAMPLE{L::Established, 2, 1.5, 86400};
const std::string EXAMPLE_NAMED = "84" + s("level") + s("Established") + s("min_signal_breadth") + "02" +
                                  s("min_weighted_strength") + "cb3ff8000000000000" + s("min_identity_age_secs") +
                                  "ce00015180";
const std::string EXAMPLE_POSITIONAL = "94" + s("Established") + "02cb3ff8000000000000ce00015180";

TEST(CapacityTierThreshold, WrittenForms) {
  EXPECT_EQ(to_hex(EXAMPLE), EXAMPLE_NAMED);
  EXPECT_EQ(EXAMPLE_NAMED.size(), 2 * 97u);
  EXPECT_EQ(to_hex(EXAMPLE, record::Form::Positional), EXAMPLE_POSITIONAL);
  EXPECT_EQ(EXAMPLE_POSITIONAL.size(), 2 * 28u);
  for (const auto& hex : {EXAMPLE_NAMED, EXAMPLE_POSITIONAL}) EXPECT_EQ(mp_read<CapacityTierThreshold>(hex), EXAMPLE);
  const std::string json =
      R"({"level":"Established","min_signal_breadth":2,"min_weighted_strength":1.5,"min_identity_age_secs":86400})";
  EXPECT_EQ(record::to_json_string(EXAMPLE).value(), json);
  EXPECT_EQ(json_read<CapacityTierThreshold>(json), EXAMPLE);
  EXPECT_EQ(json_read<CapacityTierThreshold>(R"(["Established",2,1.5,86400])"), EXAMPLE);
  EXPECT_EQ(jcs::to_string(EXAMPLE).value(),
            R"({"level":"Established","min_identity_age_secs":86400,"min_signal_breadth":2,"min_weighted_strength":1.5})");
  EXPECT_EQ(to_hex(CapacityTierThreshold{L::New, 0, 1.0, 0}, record::Form::Positional),
            "94" + s("New") + "00cb3ff000000000000000");

  // A NaN rung is written to JSON as null, which cannot be read back.
  const CapacityTierThreshold nan{L::Veteran, 0, std::nan(""), 0};
  EXPECT_TRUE(std::isnan(mp_read<CapacityTierThreshold>(to_hex(nan)).min_weighted_strength));
  EXPECT_EQ(jcs::to_string(nan).value(),
            R"({"level":"Veteran","min_identity_age_secs":0,"min_signal_breadth":0,"min_weighted_strength":null})");
  EXPECT_EQ(json_error<CapacityTierThreshold>(record::to_json_string(nan).value()),
            "invalid type: unit value, expected f64");
}

TEST(CapacityTierThreshold, Reading) {
  // Keys in another order, by position, and an unknown key holding a map.
  EXPECT_EQ(mp_read<CapacityTierThreshold>("85" "03ce00015180" + s("extra") + "81a16100" "02" "02" "01" "02" "00" +
                                           s("Established")),
            (CapacityTierThreshold{L::Established, 2, 2.0, 86400}));
  EXPECT_EQ(mp_read<CapacityTierThreshold>("94" "03" "00" "ca3f800000" "00"), (CapacityTierThreshold{L::Veteran, 0, 1.0, 0}));
  EXPECT_EQ(mp_read<CapacityTierThreshold>("94" "81" + s("Developing") + "c0" "00" "01" "00").level, L::Developing);

  const std::pair<std::string, std::string> cases[] = {
      {"81" + s("min_weighted_strength") + "01", "missing field `level`"},
      {"82" + s("level") + s("New") + s("level") + s("New"), "duplicate field `level`"},
      {"93" "00" "00" "01", "invalid length 3, expected struct CapacityTierThreshold with 4 elements"},
      {"95" "00" "00" "01" "00" "00", "array had incorrect length, expected 4"},
      {"94" "04" "00" "01" "00", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"94" + s("veteran") + "00" "01" "00",
       "unknown variant `veteran`, expected one of `New`, `Developing`, `Established`, `Veteran`"},
      {"94" "00" "cf0000000100000000" "01" "00", "invalid value: integer `4294967296`, expected u32"},
      {"94" "00" "ff" "01" "00", "invalid value: integer `-1`, expected u32"},
      {"94" "00" "ceffffffff" "c2" "00", "invalid type: boolean `false`, expected f64"},
      {"94" "00" "00" "01" + s("x"), "wrong msgpack marker FixStr(1)"},
      {"c400", "invalid length 0, expected struct CapacityTierThreshold with 4 elements"},
      {"c40101", "invalid type: integer `1`, expected enum EarnedCapacityLevel"},
      {"c0", "invalid type: unit value, expected struct CapacityTierThreshold"},
  };
  for (const auto& [hex, error] : cases) EXPECT_EQ(mp_error<CapacityTierThreshold>(hex), error) << hex;
  EXPECT_EQ(json_error<CapacityTierThreshold>(R"(["New",0,1,0,0])"), "trailing characters");
  EXPECT_EQ(json_error<CapacityTierThreshold>(R"(["New",1.5,1,0])"), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(json_error<CapacityTierThreshold>(R"(["New",0,1,1e3])"), "invalid type: floating point `1000.0`, expected u64");
}

TEST(CapacityTierPolicy, Codec) {
  const CapacityTierPolicy empty;
  EXPECT_EQ(to_hex(empty), "81" + s("tiers") + "90");
  EXPECT_EQ(to_hex(empty, record::Form::Positional), "9190");
  EXPECT_EQ(record::to_json_string(empty).value(), R"({"tiers":[]})");
  const CapacityTierPolicy one{{EXAMPLE}};
  EXPECT_EQ(to_hex(one), "81" + s("tiers") + "91" + EXAMPLE_NAMED);
  EXPECT_EQ(to_hex(one, record::Form::Positional), "9191" + EXAMPLE_POSITIONAL);
  EXPECT_EQ(mp_read<CapacityTierPolicy>("82" "00" "91" + EXAMPLE_POSITIONAL + s("x") + "c0"), one);
  EXPECT_EQ(json_read<CapacityTierPolicy>(R"({"x":1,"tiers":[]})"), empty);
  EXPECT_EQ(json_read<CapacityTierPolicy>(R"([[]])"), empty);

  const std::pair<std::string, std::string> cases[] = {
      {"80", "missing field `tiers`"},
      {"82" "0090" + s("tiers") + "90", "duplicate field `tiers`"},
      {"90", "invalid length 0, expected struct CapacityTierPolicy with 1 element"},
      {"929090", "array had incorrect length, expected 1"},
      {"81c090", "invalid type: unit value, expected field identifier"},
      {"c3", "invalid type: boolean `true`, expected struct CapacityTierPolicy"},
  };
  for (const auto& [hex, error] : cases) EXPECT_EQ(mp_error<CapacityTierPolicy>(hex), error) << hex;
}

TEST(CapacityTierPolicy, EvaluationTakesTheFirstTierMet) {
  const std::uint64_t now = 1'000'000;
  const FreshnessWeight no_decay{0, 0.0};
  IdentityDepthAssessment none;
  IdentityDepthAssessment two;
  two.add({C::ParticipationHistory, 6, now - 1000, std::nullopt});
  two.add({C::ParticipationRecord, 4, now - 10, std::nullopt});  // S = 10, A = 1000, B = 2

  const CapacityTierThreshold zero{L::Developing, 0, 0.0, 0};
  const CapacityTierThreshold exact{L::Veteran, 2, 10.0, 1000};
  const CapacityTierThreshold one_more_age{L::Veteran, 2, 10.0, 1001};
  const CapacityTierThreshold one_more_breadth{L::Veteran, 3, 0.0, 0};
  const CapacityTierThreshold more_strength{L::Veteran, 0, 10.5, 0};
  const CapacityTierThreshold nan{L::Veteran, 0, std::nan(""), 0};
  const CapacityTierThreshold negative{L::Established, 0, -1.0, 0};
  struct Case {
    std::vector<CapacityTierThreshold> tiers;
    const IdentityDepthAssessment* who;
    L level;
  };
  const Case cases[] = {
      {{}, &two, L::New},
      {{zero}, &none, L::Developing},  // -0.0 meets 0.0; A = B = 0
      {{exact}, &none, L::New},
      {{exact}, &two, L::Veteran},  // every minimum met with equality
      {{one_more_age, one_more_breadth, more_strength, nan}, &two, L::New},
      {{zero, exact}, &two, L::Developing},  // the earlier rung wins, even when lower
      {{exact, zero}, &two, L::Veteran},
      {{negative}, &none, L::Established},
  };
  for (const auto& c : cases) EXPECT_EQ(CapacityTierPolicy{c.tiers}.evaluate(*c.who, no_decay, now), c.level);

  // Weighting: one half-life halves a signal; a signal ahead of now weighs 1
  // and gives an identity age of 0.
  const CapacityTierPolicy five{{{L::Established, 0, 5.0, 0}}};
  IdentityDepthAssessment old;
  old.add({C::EconomicActivity, 10, now - 3600, std::nullopt});
  EXPECT_EQ(five.evaluate(old, {3600, 0.0}, now), L::Established);
  const CapacityTierPolicy above{{{L::Established, 0, 5.1, 0}}};
  EXPECT_EQ(above.evaluate(old, {3600, 0.0}, now), L::New);
  IdentityDepthAssessment ahead;
  ahead.add({C::EconomicActivity, 1, now + 100, std::nullopt});
  EXPECT_EQ(identity_age(ahead, now), 0u);
  EXPECT_EQ(identity_age(two, now), 1000u);
  EXPECT_EQ(identity_age(none, now), 0u);
}

TEST(EarnedCapacity, LimitsPerLevel) {
  struct Case {
    L level;
    std::uint32_t a, b, c, proposals;
  };
  const Case cases[] = {{L::New, 2, 5, 100, 5},
                        {L::Developing, 10, 20, 500, 20},
                        {L::Established, 100, 200, 5000, 100},
                        {L::Veteran, UNLIMITED, UNLIMITED, UNLIMITED, UNLIMITED}};
  for (const auto& c : cases) {
    ContextSybilPolicy policy;
    policy.capacity_policy.tiers = {{c.level, 0, 0.0, 0}};
    const auto p = evaluate_earned_capacity({}, policy, 100);
    EXPECT_EQ(p, (EarnedCapacityPolicy{c.level, 3600, 86400, c.a, c.b, c.c, c.proposals})) << to_string(c.level);
  }
  EXPECT_EQ(evaluate_earned_capacity({}, ContextSybilPolicy{}, 100).max_proposals_per_day, 5u);
}

TEST(EarnedCapacity, DailyProposalLimit) {
  const auto new_member = capacity_limits(L::New);
  const std::uint64_t now = 1'000'000;
  const std::vector<std::uint64_t> five = {now - 10, now - 20, now - 30, now - 40, now - 86399};
  EXPECT_EQ(check_proposal_capacity(new_member, five, now).error(),
            "earned capacity limit reached: 5/5 governance proposals in 86400s window (QOR-GOV-11030)");
  // A proposal exactly one window old no longer counts.
  const std::vector<std::uint64_t> four_and_old = {now - 10, now - 20, now - 30, now - 40, now - 86400};
  EXPECT_TRUE(check_proposal_capacity(new_member, four_and_old, now).has_value());
  // Early clocks: the window starts at 0, and a time of 0 is outside it.
  EXPECT_TRUE(check_proposal_capacity(new_member, std::vector<std::uint64_t>(5, 0), 100).has_value());
  EXPECT_FALSE(check_proposal_capacity(new_member, std::vector<std::uint64_t>(5, 1), 100).has_value());
  EXPECT_TRUE(check_proposal_capacity(capacity_limits(L::Veteran), std::vector<std::uint64_t>(1000, now), now));
}

TEST(EarnedCapacity, MemberAssessment) {
  const std::uint64_t now = 5000;
  participation::ParticipationRecord rec;
  rec.participation_duration_seconds = 7200;
  rec.participation_count = 12;
  rec.computed_at = 4000;
  const auto full = assess_member("did:dht:zm", &rec, 250, now);
  EXPECT_EQ(full.signal_breadth, 3u);
  EXPECT_EQ(full.assessed_at, now);
  EXPECT_EQ(full.signals.at(C::ParticipationHistory), (TrustSignal{C::ParticipationHistory, 7200, 4000, std::nullopt}));
  EXPECT_EQ(full.signals.at(C::ParticipationRecord), (TrustSignal{C::ParticipationRecord, 12, 4000, std::nullopt}));
  EXPECT_EQ(full.signals.at(C::EconomicActivity), (TrustSignal{C::EconomicActivity, 250, now, std::nullopt}));
  EXPECT_EQ(assess_member("did:dht:zm", nullptr, 0, now).signal_breadth, 0u);
  const auto spent_only = assess_member("did:dht:zm", nullptr, 1, now);
  EXPECT_EQ(spent_only.signal_breadth, 1u);
  EXPECT_TRUE(spent_only.signals.contains(C::EconomicActivity));
}

}  // namespace
}  // namespace qor::protocol::trust::sybil
