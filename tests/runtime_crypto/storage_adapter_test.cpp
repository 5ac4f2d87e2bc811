#include "runtime/crypto/mls/storage_adapter.h"

#include <gtest/gtest.h>

#include "platform/in_memory_storage.h"

namespace qor::runtime::crypto::mls::storage_adapter {
namespace {

TEST(StorageAdapter, PassesKeysAndValuesThroughUnchanged) {
  auto kv = std::make_shared<platform::InMemoryStorage>();
  SpawnBlockingStorageAdapter adapter(kv);
  EXPECT_EQ(*adapter.retrieve("absent"), std::nullopt);
  ASSERT_TRUE(adapter.store("qor-kp-consumed-initkey/ab", util::Bytes{1}));
  ASSERT_TRUE(adapter.store("qor-kp-consumed-initkey/ab", util::Bytes{2}));
  EXPECT_EQ(*adapter.retrieve("qor-kp-consumed-initkey/ab"), util::Bytes{2});
  EXPECT_EQ(*kv->retrieve("qor-kp-consumed-initkey/ab"), util::Bytes{2});  // no prefix of its own
  EXPECT_TRUE(adapter.remove("qor-kp-consumed-initkey/ab"));
  EXPECT_TRUE(adapter.remove("qor-kp-consumed-initkey/ab"));
  EXPECT_EQ(*adapter.retrieve("qor-kp-consumed-initkey/ab"), std::nullopt);
}

TEST(StorageAdapter, PlatformFailuresKeepTheirText) {
  MlsStorageError e{platform::PlatformError::storage("database closed")};
  EXPECT_EQ(e.to_string(), "storage error: " + e.platform.to_string());
}

}  // namespace
}  // namespace qor::runtime::crypto::mls::storage_adapter
