#include <gtest/gtest.h>

#include "harness.h"

namespace qor::transport::native::testing {
namespace {

const Id32 R1_IN_MEMORY = id_of(0xA1), R2_IN_MEMORY = id_of(0xA2);

StorageResult<StoredBlob> put(InMemoryBlobStorage& s, const Id32& routing, std::uint8_t tag, std::uint32_t ttl = 60) {
  return s.store(routing, id_of(tag), std::nullopt, ttl, util::to_bytes("x"));
}

TEST(InMemoryStore, CapacityBoundsEntriesNotLiveBlobs) {
  TestClock clock(100);
  auto s = InMemoryBlobStorage::with_capacity_and_clock(2, clock.clock());
  ASSERT_TRUE(put(s, R1_IN_MEMORY, 1));
  ASSERT_TRUE(put(s, R1_IN_MEMORY, 2, 0));  // already expired, still counted
  auto full = put(s, R1_IN_MEMORY, 3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), StorageError::storage_full());
  EXPECT_EQ(full.error().to_string(), "storage full");
  EXPECT_FALSE(s.get(id_of(3)).value());

  // A blob id already held is never refused for lack of room: a live one
  // stays as it is, an expired one is replaced.
  EXPECT_EQ(put(s, R2_IN_MEMORY, 1).error().kind(), StorageError::Kind::AlreadyStored);
  ASSERT_TRUE(put(s, R2_IN_MEMORY, 2));
  EXPECT_EQ(s.query(R2_IN_MEMORY, std::nullopt, 10)->size(), 1u);
  EXPECT_EQ(s.query(R1_IN_MEMORY, std::nullopt, 10)->size(), 1u);

  clock.set(200);
  EXPECT_EQ(s.purge_expired().value(), 2u);
  EXPECT_TRUE(put(s, R1_IN_MEMORY, 3));

  auto none = InMemoryBlobStorage::with_capacity_and_clock(0, clock.clock());
  EXPECT_FALSE(put(none, R1_IN_MEMORY, 1));
}

TEST(InMemoryStore, ByteCapacityBoundsHeldBytes) {
  TestClock clock(100);
  auto s = InMemoryBlobStorage::with_capacity_and_clock(100, clock.clock(), 10);
  ASSERT_TRUE(s.store(R1_IN_MEMORY, id_of(1), std::nullopt, 60, util::Bytes(6, 1)));
  auto over = s.store(R1_IN_MEMORY, id_of(2), std::nullopt, 60, util::Bytes(5, 2));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), StorageError::storage_full());
  ASSERT_TRUE(s.store(R1_IN_MEMORY, id_of(3), std::nullopt, 60, util::Bytes(4, 3)));
  EXPECT_EQ(s.bytes_held(), 10u);
  EXPECT_TRUE(s.delete_blob(id_of(1)).value());
  EXPECT_EQ(s.bytes_held(), 4u);
  EXPECT_TRUE(s.store(R1_IN_MEMORY, id_of(2), std::nullopt, 60, util::Bytes(5, 2)));
}

TEST(InMemoryStore, DeletingFreesAPlace) {
  TestClock clock(100);
  auto s = InMemoryBlobStorage::with_capacity_and_clock(1, clock.clock());
  ASSERT_TRUE(put(s, R1_IN_MEMORY, 1, 1));
  clock.set(200);
  EXPECT_TRUE(s.delete_blob(id_of(1)).value());
  EXPECT_TRUE(put(s, R1_IN_MEMORY, 2));
}

}  // namespace
}  // namespace qor::transport::native::testing
