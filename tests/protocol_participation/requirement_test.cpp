#include "protocol/participation/requirement.h"

#include <gtest/gtest.h>

#include "jcs/jcs.h"
#include "wire.h"

namespace qor::protocol::trust::participation {
namespace {

using namespace participation_test;
using K = ParticipationThreshold::Kind;

RequireParticipation example() {
  return {ParticipationFact::ParticipationDuration, ParticipationThreshold::make(K::AtLeast, 86400), 604800, 2};
}

const std::string FACT = s("fact") + s("ParticipationDuration");
const std::string THRESHOLD = s("threshold") + "81" + s("AtLeast") + "ce00015180";
const std::string AGE = s("max_age_secs") + "ce00093a80";
const std::string CONTEXTS = s("min_contexts") + "02";

TEST(RequireParticipation, WrittenFormsAndRoundTrips) {
  const auto r = example();
  EXPECT_EQ(to_hex(r), "84" + FACT + THRESHOLD + AGE + CONTEXTS);
  EXPECT_EQ(to_hex(r, record::Form::Positional),
            "94" + s("ParticipationDuration") + "81" + s("AtLeast") + "ce00015180ce00093a8002");
  const std::string json = R"({"fact":"ParticipationDuration","threshold":{"AtLeast":86400},"max_age_secs":604800,"min_contexts":2})";
  EXPECT_EQ(record::to_json_string(r).value(), json);
  EXPECT_EQ(jcs::to_string(r).value(),
            R"({"fact":"ParticipationDuration","max_age_secs":604800,"min_contexts":2,"threshold":{"AtLeast":86400}})");
  for (auto form : {record::Form::Named, record::Form::Positional})
    EXPECT_EQ(mp_read<RequireParticipation>(to_hex(r, form)), r);
  EXPECT_EQ(json_read<RequireParticipation>(json), r);
  EXPECT_EQ(json_read<RequireParticipation>(R"(["ParticipationDuration",{"AtLeast":86400},604800,2])"), r);

  // The largest bound and age survive every form but canonical JSON, which
  // writes the nearest double.
  RequireParticipation big{ParticipationFact::AttestationCount, ParticipationThreshold::make(K::Equals, UINT64_MAX),
                           UINT64_MAX, UINT32_MAX};
  EXPECT_EQ(mp_read<RequireParticipation>(to_hex(big)), big);
  EXPECT_EQ(json_read<RequireParticipation>(record::to_json_string(big).value()), big);
  EXPECT_EQ(jcs::to_string(big).value(),
            R"({"fact":"AttestationCount","max_age_secs":18446744073709552000,"min_contexts":4294967295,)"
            R"("threshold":{"Equals":18446744073709552000}})");
}

TEST(RequireParticipation, MessagePackReading) {
  const auto r = example();
  // Keys by position, an unknown key skipped, a fact by index or as a map.
  EXPECT_EQ(mp_read<RequireParticipation>("85" "00" + s("ParticipationDuration") + "0181" + s("AtLeast") +
                                          "ce00015180" + s("role") + "c0" "02ce00093a80" "0302"),
            r);
  EXPECT_EQ(mp_read<RequireParticipation>("94" "06" "81" "02" "05" "00" "00").fact, ParticipationFact::AttestationCount);
  EXPECT_EQ(mp_read<RequireParticipation>("94" "81" + s("AttestationCount") + "c0" "81" "04" "00" "00" "00").threshold,
            ParticipationThreshold::make(K::Equals, 0));
  EXPECT_EQ(mp_read<RequireParticipation>("94" "00" "81" "02" "00" "00" "ceffffffff").min_contexts, UINT32_MAX);

  const std::string facts = "`ParticipationDuration`, `GovernanceActionsAgainst`, `GovernanceActionsBy`, "
                            "`OutletInvocationCount`, `ContextCreationCount`, `RoleProgressionCount`, `AttestationCount`";
  const std::pair<std::string, std::string> cases[] = {
      {"93" "00" "810200" "00", "invalid length 3, expected struct RequireParticipation with 4 elements"},
      {"95" "00" "810200" "00" "00" "00", "array had incorrect length, expected 4"},
      {"84" + THRESHOLD + AGE + CONTEXTS + s("x") + "00", "missing field `fact`"},
      {"83" + FACT + THRESHOLD + AGE, "missing field `min_contexts`"},
      {"85" + FACT + THRESHOLD + AGE + CONTEXTS + "00" "00", "duplicate field `fact`"},
      {"94" + s("attestationcount") + "810200" "00" "00", "unknown variant `attestationcount`, expected one of " + facts},
      {"94" "07" "810200" "00" "00", "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"94" "81" "06" "01" "810200" "00" "00", "wrong msgpack marker FixPos(1)"},
      {"94" "00" + s("AtLeast") + "00" "00", "invalid type: unit variant, expected newtype variant"},
      {"94" "00" "810500" "00" "00", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"94" "00" "81" + s("Above") + "00" "00" "00",
       "unknown variant `Above`, expected one of `GreaterThan`, `LessThan`, `AtLeast`, `AtMost`, `Equals`"},
      {"94" "00" "810200" "ff" "00", "invalid value: integer `-1`, expected u64"},
      {"94" "00" "810200" "00" "cf0000000100000000", "invalid value: integer `4294967296`, expected u32"},
      {"94" "00" "8102" "cb4004000000000000" "00" "00", "invalid type: floating point `2.5`, expected u64"},
      {s("x"), "invalid type: string \"x\", expected struct RequireParticipation"},
  };
  for (const auto& [hex, error] : cases) EXPECT_EQ(mp_error<RequireParticipation>(hex), error) << hex;
}

TEST(RequireParticipation, JsonReading) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"fact":"AttestationCount","threshold":{"LessThan":0},"max_age_secs":0,"min_contexts":0,"x":[1]})", "ok"},
      {R"({"fact":{"AttestationCount":null},"threshold":{"LessThan":0},"max_age_secs":0,"min_contexts":0})", "ok"},
      {R"({"fact":6,"threshold":{"LessThan":0},"max_age_secs":0,"min_contexts":0})",
       "invalid type: integer `6`, expected enum ParticipationFact"},
      {R"({"fact":"AttestationCount","threshold":"LessThan","max_age_secs":0,"min_contexts":0})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"fact":"AttestationCount","threshold":{"LessThan":-1},"max_age_secs":0,"min_contexts":0})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"fact":"AttestationCount","threshold":{"LessThan":0},"max_age_secs":0,"min_contexts":2.5})",
       "invalid type: floating point `2.5`, expected u32"},
      {R"({"fact":"AttestationCount","threshold":{"LessThan":0},"max_age_secs":0})", "missing field `min_contexts`"},
      {R"({"fact":"AttestationCount","fact":"AttestationCount"})", "duplicate field `fact`"},
      {R"(["AttestationCount",{"LessThan":0},0])", "invalid length 3, expected struct RequireParticipation with 4 elements"},
      {R"(["AttestationCount",{"LessThan":0},0,0,0])", "trailing characters"},
      {R"("x")", "invalid type: string \"x\", expected struct RequireParticipation"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(json_error<RequireParticipation>(text), error) << text;
  EXPECT_TRUE(json_read<std::vector<RequireParticipation>>("[]").empty());
}

TEST(ParticipationThreshold, ComparisonsAndText) {
  struct Case {
    K kind;
    std::uint64_t bound, value;
    bool met;
  };
  const Case cases[] = {
      {K::GreaterThan, 5, 5, false}, {K::GreaterThan, 5, 6, true},   {K::LessThan, 0, 0, false},
      {K::LessThan, 5, 4, true},     {K::AtLeast, 0, 0, true},       {K::AtLeast, 5, 4, false},
      {K::AtMost, 5, 5, true},       {K::AtMost, 5, 6, false},       {K::Equals, 0, 0, true},
      {K::Equals, 0, 1, false},      {K::GreaterThan, UINT64_MAX, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    const auto t = ParticipationThreshold::make(c.kind, c.bound);
    EXPECT_EQ(t.kind(), c.kind);
    EXPECT_EQ(t.is_satisfied_by(c.value), c.met) << to_string(t) << " on " << c.value;
  }
  EXPECT_EQ(to_string(ParticipationThreshold::make(K::AtLeast, 5)), "AtLeast(5)");
  EXPECT_EQ(to_string(ParticipationThreshold::make(K::GreaterThan, 0)), "GreaterThan(0)");
  EXPECT_EQ(to_string(ParticipationFact::AttestationCount), "AttestationCount");
}

}  // namespace
}  // namespace qor::protocol::trust::participation
