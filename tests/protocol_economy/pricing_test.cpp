#include "protocol/economy/pricing.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "jcs/jcs.h"
#include "protocol/economy/formula.h"
#include "protocol/economy/policy.h"

namespace qor::protocol::economy::types {
namespace {

using M = PricingMetric;

PricingVariable linear_pricing(M m, std::int64_t c) { return LinearVariable{m, Coefficient(c)}; }
PricingVariable step_pricing(M m, std::vector<StepThreshold> t) { return StepVariable{m, std::move(t)}; }

TEST(PricingVariable, Apply) {
  constexpr std::uint64_t MAX = UINT64_MAX;
  constexpr std::uint64_t I64_MAX = INT64_MAX;
  struct Case {
    PricingVariable var;
    std::uint64_t total, value;
    std::optional<std::uint64_t> want;
  };
  const std::vector<StepThreshold> two{{10, Amount(5)}, {20, Amount(7)}};
  const std::vector<StepThreshold> two_reversed{{20, Amount(7)}, {10, Amount(5)}};
  const Case cases[] = {
      {linear_pricing(M::SenderVelocity, 1'500'000), 0, 3, 4},  // 4.5 truncated
      {linear_pricing(M::SenderVelocity, -500'000), 10, 3, 9},  // -1.5 truncated toward zero
      {linear_pricing(M::SenderVelocity, -500'000), 0, 3, 0},   // saturates at 0
      {linear_pricing(M::MemberCount, 1), 7, 999'999, 7},
      {linear_pricing(M::MemberCount, 1), 7, 1'000'000, 8},
      {linear_pricing(M::MemberCount, 0), 7, I64_MAX + 1, std::nullopt},  // checked before the product
      {linear_pricing(M::MemberCount, 2), 7, 4'611'686'018'427'387'904ULL, std::nullopt},
      {linear_pricing(M::MemberCount, 1'000'000), 7, 10'000'000'000'000ULL, std::nullopt},
      {linear_pricing(M::MemberCount, 1'000'000), MAX, 5, MAX},
      {step_pricing(M::MemberCount, two), 0, 20, 12},
      {step_pricing(M::MemberCount, two), 0, 19, 5},
      {step_pricing(M::MemberCount, two), 0, 9, 0},
      {step_pricing(M::MemberCount, two_reversed), 0, 20, 12},
      {step_pricing(M::MemberCount, {{0, Amount(3)}, {0, Amount(3)}}), 1, 0, 7},
      {step_pricing(M::TimeOfDay, {{64'800, Amount(10)}}), 0, 64'800, 10},
      {step_pricing(M::TimeOfDay, {{64'800, Amount(10)}}), 0, 64'799, 0},
      {step_pricing(M::MemberCount, {{1, Amount(MAX)}, {1, Amount(MAX)}}), 5, 1, MAX},
      {step_pricing(M::MemberCount, {}), 5, 100, 5},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(apply_variable(cases[i].var, cases[i].total, cases[i].value), cases[i].want) << "case " << i;
  }
}

TEST(PricingVariable, Encodings) {
  const PricingVariable lin = linear_pricing(M::SenderVelocity, -500'000);
  const PricingVariable stp = step_pricing(M::TimeOfDay, {{9'007'199'254'740'993ULL, Amount(10)}});
  EXPECT_EQ(record::to_json_string(lin).value(), R"({"Linear":{"metric":"SenderVelocity","coefficient":"-500000"}})");
  EXPECT_EQ(jcs::to_string(lin).value(), R"({"Linear":{"coefficient":"-500000","metric":"SenderVelocity"}})");
  EXPECT_EQ(record::to_json_string(stp).value(), R"({"Step":{"metric":"TimeOfDay","thresholds":[[9007199254740993,"10"]]}})");
  EXPECT_EQ(jcs::to_string(stp).value(), R"({"Step":{"metric":"TimeOfDay","thresholds":[[9007199254740992,"10"]]}})");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(lin, {record::Form::Positional}).value()),
            "81a64c696e65617292ae53656e64657256656c6f63697479d2fff85ee0");
  for (const auto& v : {lin, stp}) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      EXPECT_EQ(record::from_msgpack<PricingVariable>(record::to_msgpack(v, {form}).value()).value(), v);
    }
    EXPECT_EQ(record::from_json<PricingVariable>(record::to_json_string(v).value()).value(), v);
  }
  // metric by index, variable by index, body by positions, an extra body key ignored
  EXPECT_EQ(record::from_msgpack<PricingVariable>(util::hex_decode("8100830003a1780001d0fe").value()).value(),
            linear_pricing(M::TimeOfDay, -2));
  EXPECT_EQ(record::from_json<PricingVariable>(R"({"Linear":["MemberCount","1"]})").value(), linear_pricing(M::MemberCount, 1));
  EXPECT_EQ(record::from_json<PricingVariable>(R"({"Step":{"metric":{"MemberCount":null},"thresholds":[]}})").value(),
            step_pricing(M::MemberCount, {}));

  struct Bad {
    std::string_view hex;
    std::string_view error;
  };
  for (const auto& b : {
           Bad{"06", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
           Bad{"a64c696e656172", "invalid type: unit variant, expected struct variant"},
           Bad{"82a64c696e656172c0a453746570c0", "array had incorrect length, expected 2"},
           Bad{"81a64c696e65617291ab4d656d626572436f756e74" /* no coefficient */,
               "invalid length 1, expected struct variant PricingVariable::Linear with 2 elements"},
           Bad{"81a64c696e65617293000102", "array had incorrect length, expected 2"},
           Bad{"81a453746570920091910a", "invalid length 1, expected a tuple of size 2"},
           Bad{"81a54c696e65610000", "unknown variant `Linea`, expected `Linear` or `Step`"},
       }) {
    auto bytes = util::hex_decode(b.hex).value();
    auto r = b.hex == "06" ? record::from_msgpack<PricingMetric>(bytes).map([](auto) { return 0; })
                           : record::from_msgpack<PricingVariable>(bytes).map([](auto) { return 0; });
    ASSERT_FALSE(r) << b.hex;
    EXPECT_EQ(r.error().message, b.error) << b.hex;
  }
  EXPECT_EQ(record::from_msgpack<PricingMetric>(util::Bytes{0x03}).value(), M::TimeOfDay);
  auto bad_json = record::from_json<PricingVariable>(R"({"Linear":{"metric":"MemberCount","coefficient":1}})");
  ASSERT_FALSE(bad_json);
  EXPECT_TRUE(bad_json.error().message.starts_with("invalid type: integer `1`"));
  EXPECT_FALSE(record::from_json<PricingVariable>("\"Linear\""));
}

}  // namespace
}  // namespace qor::protocol::economy::types
