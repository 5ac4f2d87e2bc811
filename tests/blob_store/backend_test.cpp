#include "transport/blob_store/backend.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace qor::transport::native::testing {
namespace {

TEST(BlobStorageBackend, DefaultIsInMemoryWithRoomFor100000Blobs) {
  // How a full store refuses is shown with a small capacity (in_memory_test).
  for (const auto& backend : {BlobStorageBackend::make_default(), BlobStorageBackend::in_memory()}) {
    auto* held = std::get_if<InMemoryBlobStorage>(&backend.held());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->capacity(), 100'000u);
  }
}

TEST(BlobStorageBackend, OpensTheEmbeddedFileOrReturnsTheOpeningError) {
  TempDir dir;
  const auto path = (dir.path() / "relay-blobs.mdb").string();
  {
    auto backend = BlobStorageBackend::embedded(path);
    ASSERT_TRUE(backend) << backend.error().to_string();
    EXPECT_TRUE(std::holds_alternative<EmbeddedBlobStore>(backend->held()));
    ASSERT_TRUE(backend->store(id_of(1), id_of(2), std::nullopt, 3600, util::to_bytes("kept")));
  }
  auto again = BlobStorageBackend::embedded(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(id_of(2)).value()->blob, util::to_bytes("kept"));

  auto missing = BlobStorageBackend::embedded((dir.path() / "no" / "such" / "dir" / "f").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "internal error: lmdb create: No such file or directory");
}

TEST(BlobStorageBackend, ForwardsToTheStoreItWraps) {
  TempDir dir;
  TestClock clock(100);
  auto sqlite = SqliteBlobStore::open((dir.path() / "b.db").string(), nullptr, clock.clock());
  ASSERT_TRUE(sqlite);
  BlobStorageBackend backend(*sqlite);
  ASSERT_TRUE(backend.store(id_of(1), id_of(2), id_of(3), 10, util::to_bytes("x")));
  // The store itself sees what went through the backend.
  EXPECT_EQ(sqlite->get(id_of(2)).value()->recipient_hint, id_of(3));
  EXPECT_EQ(backend.query(id_of(1), std::nullopt, 5)->size(), 1u);
  clock.set(110);
  EXPECT_EQ(backend.purge_expired().value(), 1u);
  EXPECT_FALSE(backend.delete_blob(id_of(2)).value());
}

}  // namespace
}  // namespace qor::transport::native::testing
