#include "protocol/participation/trust_signal.h"

#include <cmath>

#include <gtest/gtest.h>

#include "jcs/jcs.h"
#include "wire.h"

namespace qor::protocol::trust::sybil {
namespace {

using namespace participation_test;
using C = TrustSignalCategory;

ThresholdRequirement two_of_three() {
  ThresholdRequirement t;
  t.required_count = 2;
  t.total_attestors = 3;
  t.independence_threshold = 0.5;
  return t;
}

TEST(RequiredSignal, RoundTripsAndWrittenForm) {
  const RequiredSignal plain{C::ParticipationRecord, 10, 3600, std::nullopt};
  EXPECT_EQ(to_hex(plain), "84" + s("category") + s("ParticipationRecord") + s("min_strength") + "0a" +
                               s("max_age_secs") + "cd0e10" + s("threshold_requirement") + "c0");
  EXPECT_EQ(to_hex(plain, record::Form::Positional), "94" + s("ParticipationRecord") + "0acd0e10c0");
  EXPECT_EQ(record::to_json_string(plain).value(),
            R"({"category":"ParticipationRecord","min_strength":10,"max_age_secs":3600,"threshold_requirement":null})");
  EXPECT_EQ(jcs::to_string(plain).value(),
            R"({"category":"ParticipationRecord","max_age_secs":3600,"min_strength":10,"threshold_requirement":null})");

  // A threshold requirement on a category that never evaluates it is still carried.
  for (const RequiredSignal& r : {plain, RequiredSignal{C::Endorsement, 1, 0, two_of_three()},
                                  RequiredSignal{C::SocialAttestation, UINT64_MAX, UINT64_MAX, two_of_three()}}) {
    for (auto form : {record::Form::Named, record::Form::Positional})
      EXPECT_EQ(mp_read<RequiredSignal>(to_hex(r, form)), r);
    EXPECT_EQ(json_read<RequiredSignal>(record::to_json_string(r).value()), r);
  }
}

TEST(RequiredSignal, Reading) {
  const RequiredSignal plain{C::ParticipationRecord, 10, 3600, std::nullopt};
  EXPECT_EQ(mp_read<RequiredSignal>("93" + s("ParticipationRecord") + "0acd0e10"), plain);
  EXPECT_EQ(mp_read<RequiredSignal>("94" "03" "0acd0e10c0"), plain);
  const std::string threshold = to_hex(two_of_three());
  EXPECT_EQ(mp_read<RequiredSignal>("85" "0005" "0101" "0202" "03" + threshold + "04c0").threshold_requirement,
            two_of_three());
  EXPECT_EQ(json_read<RequiredSignal>(R"(["Endorsement",1,2])"), (RequiredSignal{C::Endorsement, 1, 2, std::nullopt}));
  EXPECT_EQ(json_read<RequiredSignal>(R"({"category":{"Endorsement":null},"min_strength":1,"max_age_secs":2})"),
            (RequiredSignal{C::Endorsement, 1, 2, std::nullopt}));

  const std::string names = "`SocialAttestation`, `DeviceAttestation`, `ParticipationHistory`, "
                            "`ParticipationRecord`, `EconomicActivity`, `Endorsement`";
  const std::pair<std::string, std::string> cases[] = {
      {"92" + s("Endorsement") + "01", "invalid length 2, expected struct RequiredSignal with 4 elements"},
      {"95" "05" "01" "02" "c0" "c0", "array had incorrect length, expected 4"},
      {"81" + s("category") + "05", "missing field `min_strength`"},
      {"82" "0005" + s("category") + "05", "duplicate field `category`"},
      {"93" "06" "01" "02", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"93" + s("endorsement") + "01" "02", "unknown variant `endorsement`, expected one of " + names},
      {"c400", "invalid length 0, expected struct RequiredSignal with 4 elements"},
      {"c40105", "invalid type: integer `5`, expected enum TrustSignalCategory"},
      {"94" "05" "01" "02" "93" "03" "02" "cb3fe0000000000000",
       "ThresholdRequirement::required_count (3) must be <= total_attestors (2)"},
      {"c3", "invalid type: boolean `true`, expected struct RequiredSignal"},
  };
  for (const auto& [hex, error] : cases) EXPECT_EQ(mp_error<RequiredSignal>(hex), error) << hex;
  EXPECT_EQ(json_error<RequiredSignal>(R"({"category":5,"min_strength":1,"max_age_secs":2})"),
            "invalid type: integer `5`, expected enum TrustSignalCategory");
  EXPECT_EQ(json_error<RequiredSignal>(R"(["Endorsement",1,2,null,0])"), "trailing characters");
}

TEST(FreshnessWeight, CodecAndNonFiniteFloor) {
  const FreshnessWeight w{3600, 1.0};
  EXPECT_EQ(to_hex(w), "82" + s("half_life_secs") + "cd0e10" + s("min_weight") + "cb3ff0000000000000");
  EXPECT_EQ(to_hex(w, record::Form::Positional), "92cd0e10cb3ff0000000000000");
  EXPECT_EQ(record::to_json_string(w).value(), R"({"half_life_secs":3600,"min_weight":1.0})");
  EXPECT_EQ(json_read<FreshnessWeight>("[3600,1]"), w);
  EXPECT_EQ(mp_read<FreshnessWeight>("92cd0e1001"), w);  // an integer weight reads as a float
  EXPECT_EQ(to_hex(mp_read<FreshnessWeight>("9200" "00")), to_hex(FreshnessWeight{0, 0.0}));
  EXPECT_EQ(mp_read<FreshnessWeight>("c4020a01"), (FreshnessWeight{10, 1.0}));  // a bin's bytes as elements

  const std::pair<std::string, std::string> cases[] = {
      {"c40105", "invalid length 1, expected struct FreshnessWeight with 2 elements"},
      {"91" "00", "invalid length 1, expected struct FreshnessWeight with 2 elements"},
      {"93" "00" "00" "00", "array had incorrect length, expected 2"},
      {"81" + s("min_weight") + "00", "missing field `half_life_secs`"},
      {"92" "00" "c0", "invalid type: unit value, expected f64"},
  };
  for (const auto& [hex, error] : cases) EXPECT_EQ(mp_error<FreshnessWeight>(hex), error) << hex;

  // NaN survives MessagePack; JSON has no such number, so it is written as
  // null (plain and canonical) and that text cannot be read back.
  const FreshnessWeight nan{60, std::nan("")};
  EXPECT_TRUE(std::isnan(mp_read<FreshnessWeight>(to_hex(nan)).min_weight));
  EXPECT_EQ(record::to_json_string(nan).value(), R"({"half_life_secs":60,"min_weight":null})");
  EXPECT_EQ(jcs::to_string(FreshnessWeight{60, INFINITY}).value(), R"({"half_life_secs":60,"min_weight":null})");
  EXPECT_EQ(json_error<FreshnessWeight>(R"({"half_life_secs":60,"min_weight":null})"),
            "invalid type: unit value, expected f64");
}

TEST(FreshnessWeight, WeightsAndWeightedStrength) {
  const std::uint64_t now = 1'000'000;
  struct Case {
    FreshnessWeight config;
    std::uint64_t observed_at;
    double weight;
  };
  const Case cases[] = {
      {{0, 0.9}, 0, 1.0},               // no decay at all
      {{100, 0.0}, now - 100, 0.5},     // one half-life
      {{100, 0.0}, now - 200, 0.25},
      {{100, 0.8}, now - 100, 0.8},     // the floor lifts a decayed weight
      {{100, 2.0}, now - 100, 2.0},     // even above one
      {{100, 2.0}, now, 1.0},           // but never a fresh one
      {{100, 2.0}, now + 50, 1.0},      // evidence dated ahead is fresh
      {{100, std::nan("")}, now - 100, 0.5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(freshness_weight(c.config, c.observed_at, now), c.weight)
        << c.config.half_life_secs << " " << c.config.min_weight << " " << c.observed_at;

  IdentityDepthAssessment a;
  EXPECT_TRUE(std::signbit(weighted_strength(a, {100, 0.0}, now)));  // -0.0 without signals
  a.add({C::ParticipationHistory, 10, now - 100, std::nullopt});
  a.add({C::EconomicActivity, 4, now + 10, std::nullopt});
  EXPECT_EQ(a.signal_breadth, 2u);
  EXPECT_EQ(weighted_strength(a, {100, 0.0}, now), 9.0);
  EXPECT_EQ(weighted_strength(a, {100, 0.8}, now), 12.0);
  EXPECT_EQ(weighted_strength(a, {0, 0.1}, now), 14.0);
  EXPECT_EQ(signal_age(now - 5, now), 5u);
  EXPECT_EQ(signal_age(now + 5, now), 0u);
}

}  // namespace
}  // namespace qor::protocol::trust::sybil
