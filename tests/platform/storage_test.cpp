// The key-value contract, run against every store.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/encrypting_adapter.h"
#include "platform/filesystem_storage.h"
#include "platform/in_memory_storage.h"
#include "platform/sqlite_storage.h"
#include "primitives/primitives.h"
#include "test_util.h"

namespace qor::platform {
namespace {

using testing::bv;
using testing::ScratchDir;
using Keys = std::vector<std::string>;

struct StoreCase {
  std::string name;
  std::function<std::shared_ptr<Storage>(const ScratchDir&)> make;
};

std::shared_ptr<Storage> make_sqlite(const ScratchDir& d) {
  return *SqliteStorage::open(d.path(), util::Bytes(32, 7));
}
std::shared_ptr<Storage> make_fs(const ScratchDir& d) { return *FilesystemStorage::open(d / "fs"); }
std::shared_ptr<Storage> make_memory(const ScratchDir&) { return std::make_shared<InMemoryStorage>(); }
std::shared_ptr<Storage> make_adapter(const ScratchDir&) {
  return *EncryptingAdapter::create(primitives::random_secret(32), std::make_shared<InMemoryStorage>());
}

class StorageContract : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override { s = GetParam().make(dir); }
  void put(std::string_view k, std::string_view v) { ASSERT_TRUE(s->store(k, bv(v))) << k; }
  ScratchDir dir;
  std::shared_ptr<Storage> s;
};

TEST_P(StorageContract, RoundTripReplaceDeleteAndAbsence) {
  EXPECT_EQ(*s->retrieve("never"), std::nullopt);
  EXPECT_TRUE(s->delete_key("never"));
  put("a/b", "one");
  put("a/b", "two");
  EXPECT_EQ(**s->retrieve("a/b"), util::to_bytes("two"));
  EXPECT_TRUE(*s->exists("a/b"));
  put("empty", "");
  auto e = s->retrieve("empty");
  ASSERT_TRUE(e && e->has_value());  // present, not absent
  EXPECT_TRUE((*e)->empty());
  util::Bytes big = primitives::random_bytes(1 << 20);
  ASSERT_TRUE(s->store("big", big));
  EXPECT_EQ(**s->retrieve("big"), big);
  EXPECT_TRUE(s->delete_key("a/b"));
  EXPECT_EQ(*s->retrieve("a/b"), std::nullopt);
  EXPECT_FALSE(*s->exists("a/b"));
  EXPECT_TRUE(s->delete_key("a/b"));
}

TEST_P(StorageContract, PrefixListingAndDeletion) {
  // No key is also a directory of another, which the filesystem store cannot hold.
  for (auto k : {"b", "a1", "A", "ab", "a2/b", "context/ab1/x", "context/abc", "context/ac", "x/1", "x/2", "x0"})
    put(k, k);
  EXPECT_EQ(*s->list_keys("a"), (Keys{"a1", "a2/b", "ab"}));
  EXPECT_EQ(*s->list_keys("context/ab"), (Keys{"context/ab1/x", "context/abc"}));
  EXPECT_EQ(*s->list_keys("zzz"), Keys{});
  EXPECT_EQ(*s->delete_prefix("x/"), 2u);
  EXPECT_EQ(*s->delete_prefix("nothing/"), 0u);
  EXPECT_TRUE(*s->exists("x0"));
  auto all = *s->list_keys("");
  EXPECT_EQ(all, (Keys{"A", "a1", "a2/b", "ab", "b", "context/ab1/x", "context/abc", "context/ac", "x0"}));
  EXPECT_EQ(*s->delete_prefix(""), all.size());
  EXPECT_EQ(*s->list_keys(""), Keys{});
}

TEST_P(StorageContract, PrefixesAtTheTopOfTheByteRange) {
  // Bytes 0x7F, 0xBF and 0xFF end prefixes whose successor is not plain "+1" text.
  const std::string del = "k\x7f", high = "k\xf4\x8f\xbf\xbf", accent = "k\xc3\xa9";
  for (const auto& k : {std::string("k"), del + "1", std::string("k\xc2\x80"), high, accent, std::string("l")})
    put(k, "v");
  EXPECT_EQ(*s->list_keys(del), Keys{del + "1"});
  EXPECT_EQ(*s->list_keys("k\xf4\x8f\xbf"), Keys{high});
  // A prefix may cut a character in two: matching is on bytes.
  EXPECT_EQ(*s->list_keys("k\xc3"), Keys{accent});
  EXPECT_EQ(*s->list_keys("k\xff"), Keys{});
  EXPECT_EQ(*s->list_keys("\xff\xff"), Keys{});
  EXPECT_EQ(*s->delete_prefix("k\xff"), 0u);
  EXPECT_EQ(*s->delete_prefix("\xff"), 0u);
  EXPECT_EQ(*s->delete_prefix("k\xf4\x8f\xbf"), 1u);
  EXPECT_EQ(*s->delete_prefix(del), 1u);
  EXPECT_EQ(*s->list_keys(""), (Keys{"k", "k\xc2\x80", accent, "l"}));
}

TEST_P(StorageContract, KeysThatAreNotUtf8AreRefusedAndChangeNothing) {
  put("k", "v");
  for (std::string bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "k\xf5\x80\x80\x80"}) {
    auto st = s->store(bad, bv("x"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "storage error: invalid key: not valid UTF-8");
    EXPECT_FALSE(s->retrieve(bad));
    EXPECT_FALSE(s->delete_key(bad));
    EXPECT_FALSE(s->exists(bad));
  }
  EXPECT_EQ(*s->list_keys(""), Keys{"k"});
}

INSTANTIATE_TEST_SUITE_P(Stores, StorageContract,
                         ::testing::Values(StoreCase{"sqlite", make_sqlite}, StoreCase{"filesystem", make_fs},
                                           StoreCase{"memory", make_memory}, StoreCase{"adapter", make_adapter}),
                         [](const auto& info) { return info.param.name; });

TEST(PlatformError, TextsAndDebugForms) {
  struct Case {
    PlatformError e;
    std::string text, debug;
  } cases[] = {
      {PlatformError::key_not_found(), "key not found", "KeyNotFound"},
      {PlatformError::wrong_key_type(KeyType::Ed25519, KeyType::X25519), "wrong key type: expected Ed25519, got X25519",
       "WrongKeyType { expected: Ed25519, actual: X25519 }"},
      {PlatformError::storage("store failed: x"), "storage error: store failed: x", "StorageError(\"store failed: x\")"},
      {PlatformError::attestation("a"), "attestation error: a", "AttestationError(\"a\")"},
      {PlatformError::push("p"), "push error: p", "PushError(\"p\")"},
      {PlatformError::custody("c"), "custody error: c", "CustodyError(\"c\")"},
      {PlatformError::unsupported("sign"), "unsupported operation: sign", "Unsupported(\"sign\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.to_string(), c.text);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}

}  // namespace
}  // namespace qor::platform
