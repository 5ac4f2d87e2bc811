// Values sealed under the adapter's key and bound to their storage key.
#include <gtest/gtest.h>

#include "platform/encrypting_adapter.h"
#include "platform/in_memory_storage.h"
#include "primitives/primitives.h"
#include "test_util.h"

namespace qor::platform {
namespace {

using testing::bv;

class Adapter : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryStorage> inner = std::make_shared<InMemoryStorage>();
  std::shared_ptr<EncryptingAdapter> a = *EncryptingAdapter::create(primitives::random_secret(32), inner);
};

TEST_F(Adapter, SealsEveryWriteFreshly) {
  ASSERT_TRUE(a->store("empty", {}));
  EXPECT_EQ((*inner->retrieve("empty"))->size(), 28u);
  EXPECT_EQ(**a->retrieve("empty"), util::Bytes());
  ASSERT_TRUE(a->store("k", bv("value")));
  auto first = **inner->retrieve("k");
  ASSERT_TRUE(a->store("k", bv("value")));
  auto second = **inner->retrieve("k");
  EXPECT_NE(first, second);
  EXPECT_EQ(second.size(), 5u + 28u);
  EXPECT_EQ(std::search(second.begin(), second.end(), first.begin() + 12, first.end()), second.end());
  EXPECT_EQ(**a->retrieve("k"), util::to_bytes("value"));
  EXPECT_EQ(*a->list_keys(""), *inner->list_keys(""));
}

TEST_F(Adapter, TamperedTruncatedOrMovedValuesAreRefused) {
  ASSERT_TRUE(a->store("k", bv("value")));
  auto sealed = **inner->retrieve("k");
  struct Case {
    std::string name;
    std::string key;
    util::Bytes stored;
    std::string prefix;
  } cases[] = {
      {"27 bytes", "k", util::Bytes(sealed.begin(), sealed.begin() + 27), "encrypted data too short"},
      {"nonce flipped", "k", [&] { auto b = sealed; b[0] ^= 1; return b; }(), "decryption failed: "},
      {"tag flipped", "k", [&] { auto b = sealed; b.back() ^= 1; return b; }(), "decryption failed: "},
      {"moved to another key", "other", sealed, "decryption failed: "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(inner->store(c.key, c.stored));
    auto r = a->retrieve(c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u) << c.name << ": " << r.error();
  }
}

TEST(AdapterKey, MustBe32Bytes) {
  for (std::size_t n : {0, 16, 31, 33}) {
    auto r = EncryptingAdapter::create(util::SecretBytes(n), std::make_shared<InMemoryStorage>());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "storage error: invalid encryption key: expected 32 bytes, got " + std::to_string(n));
  }
}

}  // namespace
}  // namespace qor::platform
