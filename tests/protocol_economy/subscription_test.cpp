#include "protocol/economy/subscription.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bytes/hex.h"
#include "jcs/jcs.h"
#include "protocol/economy/cost_schedule.h"

namespace qor::protocol::economy::types {
namespace {

const CurrencyCode ABC_SUBSCRIPTION{{65, 66, 67, 0}};
const record::WriteOptions POSITIONAL{record::Form::Positional};

util::Bytes hex(std::string_view h) {
  auto b = util::hex_decode(h);
  EXPECT_TRUE(b) << h;
  return b ? *b : util::Bytes{};
}

template <class T>
std::string error_of(const util::Bytes& bytes) {
  auto r = record::from_msgpack<T>(bytes);
  return r ? "(no error)" : r.error().message;
}
template <class T>
std::string json_error_of(std::string_view text) {
  auto r = record::from_json<T>(text);
  return r ? "(no error)" : r.error().message;
}

TEST(SubscriptionCost, ExactBytes) {
  const SubscriptionCost monthly{Amount(500), period::Monthly{}, ABC_SUBSCRIPTION};
  const SubscriptionCost hourly{Amount(0), period::Custom{3600}, ABC_SUBSCRIPTION};
  struct Case {
    const SubscriptionCost& value;
    std::string_view positional, named;
  };
  for (const auto& c : {
           Case{monthly, "93cd01f4a74d6f6e74686c799441424300",
                "83a6616d6f756e74cd01f4a6706572696f64a74d6f6e74686c79a863757272656e63799441424300"},
           Case{hourly, "930081a6437573746f6d91cd0e109441424300",
                "83a6616d6f756e7400a6706572696f6481a6437573746f6d81a77365636f6e6473cd0e10a863757272656e63799441424300"},
       }) {
    EXPECT_EQ(util::hex_encode(record::to_msgpack(c.value, POSITIONAL).value()), c.positional);
    EXPECT_EQ(util::hex_encode(record::to_msgpack(c.value).value()), c.named);
    EXPECT_EQ(record::from_msgpack<SubscriptionCost>(hex(c.positional)).value(), c.value);
    EXPECT_EQ(record::from_msgpack<SubscriptionCost>(hex(c.named)).value(), c.value);
  }
  EXPECT_EQ(record::to_json_string(monthly).value(), R"({"amount":"500","period":"Monthly","currency":[65,66,67,0]})");
  EXPECT_EQ(record::to_json_string(hourly).value(),
            R"({"amount":"0","period":{"Custom":{"seconds":3600}},"currency":[65,66,67,0]})");
  EXPECT_EQ(jcs::to_string(monthly).value(), R"({"amount":"500","currency":[65,66,67,0],"period":"Monthly"})");
  const SubscriptionCost huge{Amount(1), period::Custom{UINT64_MAX}, ABC_SUBSCRIPTION};
  EXPECT_EQ(jcs::to_string(huge).value(),
            R"({"amount":"1","currency":[65,66,67,0],"period":{"Custom":{"seconds":18446744073709552000}}})");
  EXPECT_EQ(record::from_json<SubscriptionCost>(record::to_json_string(huge).value()).value(), huge);
  EXPECT_EQ(record::from_json<SubscriptionCost>(R"(["500","Monthly",[65,66,67,0]])").value(), monthly);
}

TEST(SubscriptionPeriod, Reading) {
  // one-entry map to nil, or the index, reads as the unit variant
  EXPECT_EQ(record::from_msgpack<SubscriptionPeriod>(hex("81a74d6f6e74686c79c0")).value(),
            SubscriptionPeriod(period::Monthly{}));
  EXPECT_EQ(record::from_msgpack<SubscriptionPeriod>(hex("02")).value(), SubscriptionPeriod(period::Monthly{}));
  EXPECT_EQ(record::from_json<SubscriptionPeriod>(R"({"Daily":null})").value(), SubscriptionPeriod(period::Daily{}));
  struct Bad {
    std::string_view hex;
    std::string_view error;
  };
  for (const auto& b : {
           Bad{"a6437573746f6d", "invalid type: unit variant, expected struct variant"},
           Bad{"03", "invalid type: unit variant, expected struct variant"},
           Bad{"04", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
           Bad{"a76d6f6e74686c79",
               "unknown variant `monthly`, expected one of `Daily`, `Weekly`, `Monthly`, `Custom`"},
           Bad{"81a6437573746f6d90",
               "invalid length 0, expected struct variant SubscriptionPeriod::Custom with 1 element"},
           Bad{"81a6437573746f6d920102", "array had incorrect length, expected 1"},
           Bad{"81a6437573746f6d80", "missing field `seconds`"},
           Bad{"81a6437573746f6dc0", "invalid type: unit value, expected struct variant SubscriptionPeriod::Custom"},
       }) {
    EXPECT_EQ(error_of<SubscriptionPeriod>(hex(b.hex)), b.error) << b.hex;
  }
  EXPECT_TRUE(json_error_of<SubscriptionPeriod>("2").starts_with("invalid type: integer `2`, expected enum SubscriptionPeriod"));
  EXPECT_TRUE(json_error_of<SubscriptionPeriod>("\"Yearly\"").starts_with(
      "unknown variant `Yearly`, expected one of `Daily`, `Weekly`, `Monthly`, `Custom`"));
  EXPECT_EQ(record::from_json<SubscriptionPeriod>(R"({"Custom":{"seconds":0}})").value(),
            SubscriptionPeriod(period::Custom{0}));
  EXPECT_TRUE(json_error_of<SubscriptionPeriod>(R"({"Custom":{"seconds":-1}})").starts_with(
      "invalid value: integer `-1`, expected u64"));
}

TEST(SubscriptionCost, ReadingErrors) {
  EXPECT_TRUE(json_error_of<SubscriptionCost>(R"({"currency":[65,66,67,0]})").starts_with("missing field `amount`"));
  EXPECT_TRUE(json_error_of<SubscriptionCost>(R"({"amount":"1","period":"Daily","period":"Daily"})")
                  .starts_with("duplicate field `period`"));
  EXPECT_TRUE(json_error_of<SubscriptionCost>(R"(["1","Daily"])")
                  .starts_with("invalid length 2, expected struct SubscriptionCost with 3 elements"));
  EXPECT_TRUE(json_error_of<SubscriptionCost>(R"(["1","Daily",[65,66,67,0],1])").starts_with("trailing characters"));
  EXPECT_TRUE(json_error_of<SubscriptionCost>(R"({"amount":500,"period":"Daily","currency":[65,66,67,0]})")
                  .starts_with("invalid type: integer `500`"));
  // integer keys, another order, an unknown key skipped
  auto keyed = record::from_msgpack<SubscriptionCost>(hex("8402944142430000cd01f4a178c001a74d6f6e74686c79"));
  ASSERT_TRUE(keyed) << keyed.error().message;
  EXPECT_EQ(*keyed, (SubscriptionCost{Amount(500), period::Monthly{}, ABC_SUBSCRIPTION}));
  EXPECT_EQ(error_of<SubscriptionCost>(hex("c0")), "invalid type: unit value, expected struct SubscriptionCost");
}

TEST(CostSchedule, Encodings) {
  const CostSchedule bare{ABC_SUBSCRIPTION, {}, {}, {}, {}, {}};
  EXPECT_EQ(record::to_json_string(bare).value(),
            R"({"currency":[65,66,67,0],"per_message":null,"per_outlet_call":null,"per_join":null,)"
            R"("per_period":null,"per_byte_stored":null})");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(bare, POSITIONAL).value()), "969441424300c0c0c0c0c0");
  EXPECT_EQ(record::from_msgpack<CostSchedule>(record::to_msgpack(bare).value()).value(), bare);
  EXPECT_EQ(record::from_json<CostSchedule>(R"({"currency":[65,66,67,0]})").value(), bare);

  CostSchedule full{ABC_SUBSCRIPTION, Amount(1), Amount(2), Amount(3), SubscriptionCost{Amount(4), period::Weekly{}, ABC_SUBSCRIPTION}, Amount(5)};
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    EXPECT_EQ(record::from_msgpack<CostSchedule>(record::to_msgpack(full, {form}).value()).value(), full);
  }
  EXPECT_EQ(record::from_json<CostSchedule>(record::to_json_string(full).value()).value(), full);
  // positions as keys, key 7 skipped
  auto keyed = record::from_msgpack<CostSchedule>(hex("83009441424300010107c0"));
  ASSERT_TRUE(keyed) << keyed.error().message;
  EXPECT_EQ(*keyed, (CostSchedule{ABC_SUBSCRIPTION, Amount(1), {}, {}, {}, {}}));

  EXPECT_TRUE(json_error_of<CostSchedule>(R"({"per_message":"1","per_outlet_call":null,"per_join":null,)"
                                          R"("per_period":null,"per_byte_stored":null})")
                  .starts_with("missing field `currency`"));
  EXPECT_TRUE(json_error_of<CostSchedule>(R"({"currency":[65,66,67,0],"per_message":"1","per_message":"1"})")
                  .starts_with("duplicate field `per_message`"));
  EXPECT_EQ(record::from_json<CostSchedule>(R"({"currency":[65,66,67,0],"extra":{"a":[1]}})").value(), bare);
  EXPECT_EQ(error_of<CostSchedule>(hex("959441424300c0c0c0c0")),
            "invalid length 5, expected struct CostSchedule with 6 elements");
  EXPECT_EQ(error_of<CostSchedule>(hex("979441424300c0c0c0c0c0c0")), "array had incorrect length, expected 6");
  EXPECT_EQ(error_of<CostSchedule>(hex("c3")), "invalid type: boolean `true`, expected struct CostSchedule");
  EXPECT_EQ(error_of<CostSchedule>(hex("c40141")), "invalid type: integer `65`, expected tuple struct CurrencyCode");
}

TEST(PaidActionType, FromJson) {
  EXPECT_EQ(record::from_json<PaidActionType>("\"MessageSend\"").value(), PaidActionType::MessageSend);
  EXPECT_EQ(record::from_json<PaidActionType>("\"ByteStored\"").value(), PaidActionType::ByteStored);
  EXPECT_EQ(record::from_json<PaidActionType>(R"({"OutletCall":null})").value(), PaidActionType::OutletCall);
  for (const char* bad : {"\"messageSend\"", "\"Message\""}) {
    EXPECT_TRUE(json_error_of<PaidActionType>(bad).starts_with(
        "unknown variant `" + std::string(bad).substr(1, std::strlen(bad) - 2) +
        "`, expected one of `MessageSend`, `OutletCall`, `ContextJoin`, `SubscriptionPeriod`, `ByteStored`"));
  }
}

}  // namespace
}  // namespace qor::protocol::economy::types
