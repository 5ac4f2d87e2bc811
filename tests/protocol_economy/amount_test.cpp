#include "protocol/economy/amount.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"

namespace qor::protocol::economy::types {
namespace {

TEST(Amount, CanonicalDecimalTexts) {
  for (auto [text, value] : {std::pair{"0", 0ULL}, {"7", 7ULL}, {"18446744073709551615", 18446744073709551615ULL}})
    EXPECT_EQ(parse_canonical_u64_str(text), value) << text;
  for (const char* bad : {"", "00", "007", "+7", "-0", "-7", " 7", "7 ", "1.0", "1e3", "1_000", "18446744073709551616"})
    EXPECT_EQ(parse_canonical_u64_str(bad), std::nullopt) << bad;
  for (auto [text, value] : {std::pair{"0", 0LL}, {"-1", -1LL}, {"1500000", 1500000LL}, {"-500000", -500000LL},
                             {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}})
    EXPECT_EQ(parse_canonical_i64_str(text), value) << text;
  for (const char* bad : {"", "-", "+1", "-0", "01", "-01", "9223372036854775808", "-9223372036854775809"})
    EXPECT_EQ(parse_canonical_i64_str(bad), std::nullopt) << bad;
}

TEST(Amount, Encodings) {
  EXPECT_EQ(util::hex_encode(record::to_msgpack(Amount(0)).value()), "00");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(Amount(UINT64_MAX)).value()), "cfffffffffffffffff");
  EXPECT_EQ(record::to_json_string(Amount(UINT64_MAX)).value(), "\"18446744073709551615\"");
  EXPECT_EQ(record::from_json<Amount>("\"5\"").value(), Amount(5));
  EXPECT_EQ(record::from_json<Amount>("\"\\u0035\"").value(), Amount(5));
  EXPECT_TRUE(record::from_json<Amount>("5").error().message.starts_with("invalid type: integer `5`, expected a canonical"));
  EXPECT_TRUE(record::from_json<Amount>("\"05\"").error().message.starts_with("invalid value: string \"05\", expected"));
  // a signed encoding is refused whatever its value
  const util::Bytes int8_five{0xd0, 0x05};
  EXPECT_TRUE(record::from_msgpack<Amount>(int8_five).error().message.starts_with("invalid type: integer `5`"));
  EXPECT_EQ(record::from_msgpack<Amount>(util::Bytes{0xcc, 0xff}).value(), Amount(255));
  EXPECT_EQ(Amount(5).debug(), "Amount(5)");
  EXPECT_EQ(Amount(5).to_string(), "5");
}

}  // namespace
}  // namespace qor::protocol::economy::types

#include "protocol/economy/coefficient.h"
#include "protocol/economy/currency.h"

namespace qor::protocol::economy::types {
namespace {

TEST(Coefficient, Encodings) {
  EXPECT_EQ(record::from_msgpack<Coefficient>(util::Bytes{0xd0, 0x05}).value(), Coefficient(5));
  EXPECT_EQ(record::from_msgpack<Coefficient>(util::Bytes{0xff}).value(), Coefficient(-1));
  EXPECT_EQ(util::hex_encode(record::to_msgpack(Coefficient(-500000)).value()), "d2fff85ee0");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(Coefficient(1500000)).value()), "ce0016e360");
  // u64 above i64::MAX: an invalid value (while it is a fine Amount)
  const util::Bytes big{0xcf, 0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(record::from_msgpack<Amount>(big).value(), Amount(9223372036854775808ULL));
  EXPECT_TRUE(record::from_msgpack<Coefficient>(big).error().message.starts_with(
      "invalid value: integer `9223372036854775808`, expected a canonical base-10 decimal string encoding a signed"));
  EXPECT_TRUE(record::from_msgpack<Coefficient>(util::Bytes{0xc0}).error().message.starts_with("invalid type: unit value"));
  EXPECT_EQ(record::to_json_string(Coefficient(-500000)).value(), "\"-500000\"");
  EXPECT_EQ(record::from_json<Coefficient>("\"-9223372036854775808\"").value(), Coefficient(INT64_MIN));
  EXPECT_TRUE(record::from_json<Coefficient>("\"-0\"").error().message.starts_with("invalid value: string \"-0\""));
  EXPECT_TRUE(record::from_json<Coefficient>("5").error().message.starts_with("invalid type: integer `5`"));
}

TEST(CurrencyCode, Text) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    std::string_view text;
  };
  for (const auto& c : {Case{{65, 66, 67, 0}, "ABC"}, Case{{0, 66, 67, 68}, ""}, Case{{65, 0, 66, 0}, "A"},
                        Case{{65, 66, 67, 68}, "ABCD"}, Case{{0xff, 65, 0, 0}, ""}}) {
    const CurrencyCode code{c.bytes};
    EXPECT_EQ(code.as_str(), c.text);
    // decoding never looks at the text
    EXPECT_EQ(record::from_msgpack<CurrencyCode>(record::to_msgpack(code).value()).value(), code);
    EXPECT_EQ(record::from_json<CurrencyCode>(record::to_json_string(code).value()).value(), code);
  }
  EXPECT_EQ(CurrencyCode::from_text("ABC"), (CurrencyCode{{65, 66, 67, 0}}));
}

TEST(CurrencyCode, Encodings) {
  const CurrencyCode abc{{65, 66, 67, 0}};
  EXPECT_EQ(util::hex_encode(record::to_msgpack(abc).value()), "9441424300");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(CurrencyCode{{200, 0, 0, 0}}).value()), "94ccc8000000");
  EXPECT_EQ(record::to_json_string(abc).value(), "[65,66,67,0]");
  struct Bad {
    std::string_view json;
    std::string_view error;
  };
  for (const auto& b : {Bad{"[65,66,67]", "invalid length 3, expected an array of length 4"},
                        Bad{"\"ABC\"", "invalid type: string \"ABC\", expected an array of length 4"},
                        Bad{"[65,66,67,256]", "invalid value: integer `256`, expected u8"},
                        Bad{"[65,66,67,0,0]", "trailing characters"}}) {
    auto r = record::from_json<CurrencyCode>(b.json);
    ASSERT_FALSE(r) << b.json;
    EXPECT_TRUE(r.error().message.starts_with(b.error)) << r.error().message;
  }
  EXPECT_EQ(record::from_msgpack<CurrencyCode>(util::Bytes{0x95, 1, 2, 3, 4, 5}).error().message,
            "array had incorrect length, expected 4");
  EXPECT_EQ(record::from_msgpack<CurrencyCode>(util::Bytes{0x93, 1, 2, 3}).error().message,
            "invalid length 3, expected an array of length 4");
}

}  // namespace
}  // namespace qor::protocol::economy::types
