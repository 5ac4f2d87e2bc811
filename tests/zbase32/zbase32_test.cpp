#include "zbase32/zbase32.h"

#include <gtest/gtest.h>

namespace {

// Published examples of the encoding (library documentation of the format).
TEST(Zbase32, PublishedExamples) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"foo", "c3zs6"},
      {"hello", "pb1sa5dx"},
      {"The quick brown fox jumps over the lazy dog. \xF0\x9F\x91\x80",
       "ktwgkedtqiwsg43ycj3g675qrbug66bypj4s4hdurbzzc3m1rb4go3jyptozw6jyctzsqmty6nx3dyy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zbase32::encode(util::as_bytes(c.plain)), c.encoded) << c.plain;
    auto back = zbase32::decode(c.encoded);
    ASSERT_TRUE(back.has_value()) << c.encoded;
    EXPECT_EQ(util::to_string(*back), c.plain);
  }
}

TEST(Zbase32, SingleBytesUseTwoCharactersWithZeroFill) {
  EXPECT_EQ(zbase32::encode(util::Bytes{0x00}), "yy");
  EXPECT_EQ(zbase32::encode(util::Bytes{0xFF}), "9h");
  EXPECT_EQ(zbase32::encode(util::Bytes(32, 0)).size(), 52u);
}

TEST(Zbase32, DecodeDropsPartialTrailingByteAndRefusesForeignCharacters) {
  // 3 characters = 15 bits -> one whole byte.
  auto one = zbase32::decode("9h9");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, util::Bytes{0xFF});
  for (std::string bad : {"C3ZS6", "c3zs0", "c2", "l", "v", " y", "y\xC3\xA9", "bar#"}) {
    EXPECT_FALSE(zbase32::decode(bad).has_value()) << bad;
  }
}

}  // namespace
