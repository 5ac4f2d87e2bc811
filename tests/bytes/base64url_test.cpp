#include "bytes/base64url.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Url, Rfc4648Vectors) {
  // RFC 4648 section 10, without padding, in the URL-safe alphabet.
  std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg"},         {"fo", "Zm8"},
                                                 {"foo", "Zm9v"},  {"foob", "Zm9vYg"},  {"fooba", "Zm9vYmE"},
                                                 {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(util::base64url_encode(util::as_bytes(plain)), encoded);
    EXPECT_EQ(util::to_string(*util::base64url_decode(encoded)), plain);
  }
  util::Bytes b{0xfb, 0xff, 0xfe};
  EXPECT_EQ(util::base64url_encode(b), "-__-");
  EXPECT_EQ(*util::base64url_decode("-__-"), b);
}

TEST(Base64Url, RefusesPaddingForeignAlphabetAndLooseForms) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"Zg==", "invalid base64url: padding is not allowed"},
      {"Zm9v+g", "invalid base64url: character at index 4"},
      {"Zm9v/g", "invalid base64url: character at index 4"},
      {"Z", "invalid base64url: impossible length 1"},
      {"Zh", "invalid base64url: non-zero trailing bits"},
      {"Zm9", "invalid base64url: non-zero trailing bits"},
      {"Zm 9", "invalid base64url: character at index 2"},
  };
  for (auto& c : cases) {
    auto r = util::base64url_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Base64Url, RoundTripsEveryLength) {
  util::Bytes data;
  for (int n = 0; n < 70; ++n) {
    auto text = util::base64url_encode(data);
    EXPECT_EQ(*util::base64url_decode(text), data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
