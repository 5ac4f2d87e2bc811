#include "mls/epoch_grace/epoch_grace.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"

namespace {

using qor::mls::epoch_grace::GraceEntry;


TEST(GraceEntry, EncodedForms) {
  const GraceEntry e{7, 1'700'000'000};
  auto named = record::to_msgpack(e).value();
  EXPECT_EQ(util::hex_encode(named),
            "82a565706f636807b4657870697265735f61745f756e69785f73656373ce6553f100");
  auto positional = record::to_msgpack(e, {record::Form::Positional}).value();
  EXPECT_EQ(util::hex_encode(positional), "9207ce6553f100");
  for (const auto& bytes : {named, positional}) EXPECT_EQ(record::from_msgpack<GraceEntry>(bytes).value(), e);
  EXPECT_EQ(record::to_json_string(e).value(), R"({"epoch":7,"expires_at_unix_secs":1700000000})");
}

TEST(GraceEntry, ReadingRules) {
  struct Case {
    std::string hex;  // MessagePack input
    std::string error;  // empty: reads as `value`
    GraceEntry value{};
  };
  const Case cases[] = {
      {"81b4657870697265735f61745f756e69785f7365637301", "missing field `epoch`"},
      {"80", "missing field `epoch`"},
      {"81a565706f636801", "missing field `expires_at_unix_secs`"},
      {"83a565706f636801a565706f636801b4657870697265735f61745f756e69785f7365637302", "duplicate field `epoch`"},
      {"82000501cd0100", "", {5, 256}},                               // integer keys
      {"83a36e6f7401000901cd0100", "", {9, 256}},                     // unknown key skipped
      {"830009010a02c0", "", {9, 10}},                                // position 2 skipped
      {"9101", "invalid length 1, expected struct GraceEntry with 2 elements"},
      {"93010203", "array had incorrect length, expected 2"},
      {"9201ff", "invalid value: integer `-1`, expected u64"},
      {"92cfffffffffffffffff00", "", {UINT64_MAX, 0}},
      {"92c0ff", "invalid type: unit value, expected u64"},
  };
  for (const auto& c : cases) {
    auto r = record::from_msgpack<GraceEntry>(util::hex_decode(c.hex).value());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.hex << ": " << r.error().message;
      EXPECT_EQ(*r, c.value) << c.hex;
    } else {
      ASSERT_FALSE(r) << c.hex;
      EXPECT_EQ(r.error().message, c.error) << c.hex;
    }
  }
}

}  // namespace
