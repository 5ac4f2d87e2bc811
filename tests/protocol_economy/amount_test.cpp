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
