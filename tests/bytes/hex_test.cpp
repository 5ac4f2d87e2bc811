#include "bytes/hex.h"

#include <gtest/gtest.h>

namespace {

TEST(Hex, RoundTripsAndAcceptsUpperCase) {
  util::Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  auto text = util::hex_encode(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(*util::hex_decode(text), all);
  EXPECT_EQ(*util::hex_decode("DEADbeef"), (util::Bytes{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_TRUE(util::hex_decode("")->empty());
}

TEST(Hex, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"abc", "invalid hex: odd length 3"},
      {"0g", "invalid hex: character at index 1"},
      {"zz00", "invalid hex: character at index 0"},
      {"00 1", "invalid hex: character at index 2"},
  };
  for (auto& c : cases) {
    auto r = util::hex_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
