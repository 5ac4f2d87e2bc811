// Identifiers placed into storage keys.
#include <gtest/gtest.h>

#include "platform/store_value.h"

namespace qor::platform {
namespace {

TEST(SanitizeKeyComponent, PassesOrRefusesWhole) {
  for (const std::string& ok : std::vector<std::string>{"", ".", "a.b", "did:dht:abc", std::string(64, 'f'), "a b#c-d", "caf\xc3\xa9"}) {
    auto r = sanitize_key_component(ok);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->data(), ok.data());  // the very same string, not a copy
  }
  for (const std::string& bad : std::vector<std::string>{"..", "...", "a..b", "a/b", "/", "a\\b", std::string("a\0b", 3)}) {
    auto r = sanitize_key_component(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), StoreValueError::invalid_key_component(bad));
  }
}

}  // namespace
}  // namespace qor::platform
