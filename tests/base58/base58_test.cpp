#include "base58/base58.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"

namespace {

// Published vectors: Bitcoin Core's base58 encode/decode table and the
// examples of the base58 Internet-Draft.
TEST(Base58, PublishedVectors) {
  struct Case {
    std::string hex;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"00000000000000000000", "1111111111"},
      {"48656c6c6f20576f726c6421", "2NEpo7TZRRrLZSi2U"},
      {"0000287fb4cd", "11233QC4"},
  };
  for (const auto& c : cases) {
    auto bytes = util::hex_decode(c.hex).value();
    EXPECT_EQ(base58::encode(bytes), c.encoded) << c.hex;
    auto back = base58::decode(c.encoded);
    ASSERT_TRUE(back) << c.encoded;
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base58, RefusesCharactersOutsideTheAlphabet) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"0", "invalid character '0' at position 0"},
      {"abO", "invalid character 'O' at position 2"},
      {"1I", "invalid character 'I' at position 1"},
      {"2l", "invalid character 'l' at position 1"},
      {"2 ", "invalid character ' ' at position 1"},
  };
  for (const auto& c : cases) {
    auto r = base58::decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
