#include "protocol/uri/qor_uri.h"

#include <gtest/gtest.h>

namespace {

using qor::protocol::params::ContextMode;
using qor::protocol::uri::QorUri;
using qor::protocol::uri::QorUriError;
using K = QorUriError::Kind;

TEST(QorUri, ParsesWhatPublishersWrite) {
  struct Case {
    std::string text;
    QorUri expected;
  };
  const Case cases[] = {
      {"qor://context/ab12?relay=wss%3A%2F%2Frelay.example%2Fqor%2Fv1",
       {"ab12", {"wss://relay.example/qor/v1"}, {}, {}, {}}},
      {"qor://broadcast/FF00?relay=wss://r&mode=broadcast&name=My%20Feed",
       {"FF00", {"wss://r"}, "My Feed", {}, ContextMode::Broadcast}},
      {"qor://broadcast/ff?relay=wss://r", {"ff", {"wss://r"}, {}, {}, ContextMode::Broadcast}},
      {"qor://broadcast/ff?relay=wss://r&mode=encrypted", {"ff", {"wss://r"}, {}, {}, ContextMode::Encrypted}},
      // unknown or differently cased mode values leave the mode alone
      {"qor://broadcast/ff?relay=wss://r&mode=Encrypted&mode=x", {"ff", {"wss://r"}, {}, {}, ContextMode::Broadcast}},
      {"qor://context/ff?mode=broadcast&mode=encrypted&relay=wss://r",
       {"ff", {"wss://r"}, {}, {}, ContextMode::Encrypted}},
      {"qor://context/ff?relay=wss://a&relay=WSS://B", {"ff", {"wss://a", "WSS://B"}, {}, {}, {}}},
      {"qor://context/ff?relay=wss://", {"ff", {"wss://"}, {}, {}, {}}},
      {"qor://context/%61%62?relay=wss://r", {"ab", {"wss://r"}, {}, {}, {}}},
      // pieces without '=', empty pieces, values holding '=', later name wins
      {"qor://context/ff?junk&&name=a&relay=wss://r?x=y&name=b=c&handle=h%2",
       {"ff", {"wss://r?x=y"}, "b=c", "h%2", {}}},
  };
  for (const auto& c : cases) {
    auto r = QorUri::from_str(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(QorUri, MalformedInputsAndTheirTexts) {
  struct Case {
    std::string text;
    QorUriError error;
    std::string display;
  };
  const Case cases[] = {
      {"context/ff?relay=wss://r", {K::InvalidScheme, "context/ff?relay=wss"},
       "invalid URI scheme: expected 'qor', got 'context/ff?relay=wss'"},
      {"qor:context/ff", {K::Malformed, "missing '://' separator"}, "malformed URI: missing '://' separator"},
      {"QOR://context/ff?relay=wss://r", {K::InvalidScheme, "QOR"}, "invalid URI scheme: expected 'qor', got 'QOR'"},
      {"://context/ff", {K::InvalidScheme, ""}, "invalid URI scheme: expected 'qor', got ''"},
      {"qor://contex", {K::InvalidPath, ""},
       "missing or invalid context path \xE2\x80\x94 expected 'context/<hex>' or 'broadcast/<hex>'"},
      {"qor://group/ff?relay=wss://r", {K::InvalidPath, ""},
       "missing or invalid context path \xE2\x80\x94 expected 'context/<hex>' or 'broadcast/<hex>'"},
      {"qor://context/?relay=wss://r", {K::InvalidContextId, ""}, "invalid context ID hex: ''"},
      {"qor://context/fg", {K::InvalidContextId, "fg"}, "invalid context ID hex: 'fg'"},
      {"qor://context/ab/cd?relay=wss://r", {K::InvalidContextId, "ab/cd"}, "invalid context ID hex: 'ab/cd'"},
      {"qor://context/ab%3F?relay=wss://r", {K::InvalidContextId, "ab?"}, "invalid context ID hex: 'ab?'"},
      {"qor://context/ff", {K::MissingRelay, ""}, "missing required 'relay' query parameter"},
      {"qor://context/ff?", {K::MissingRelay, ""}, "missing required 'relay' query parameter"},
      {"qor://context/ff?name=x", {K::MissingRelay, ""}, "missing required 'relay' query parameter"},
      {"qor://context/ff?relay=ws://r", {K::InvalidRelay, "ws://r"}, "relay URL must use wss:// scheme: 'ws://r'"},
      {"qor://context/ff?relay=Wss://r", {K::InvalidRelay, "Wss://r"}, "relay URL must use wss:// scheme: 'Wss://r'"},
      {"qor://context/ff?relay=", {K::InvalidRelay, ""}, "relay URL must use wss:// scheme: ''"},
      // a bad relay stops the parse although a good one came first
      {"qor://context/ff?relay=wss://ok&relay=http://x&relay=wss://never", {K::InvalidRelay, "http://x"},
       "relay URL must use wss:// scheme: 'http://x'"},
  };
  for (const auto& c : cases) {
    auto r = QorUri::from_str(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
    EXPECT_EQ(r.error().text(), c.display);
  }
}

TEST(QorUri, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(qor::protocol::uri::percent_decode("a%ZZ%4"), "a%ZZ%4");
  EXPECT_EQ(qor::protocol::uri::percent_decode("%C3%A9+%FF"), "\xC3\xA9+\xEF\xBF\xBD");
}

}  // namespace
