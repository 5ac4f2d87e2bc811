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

  // A blob id already held is always accepted, here moving to another routing id.
  ASSERT_TRUE(put(s, R2_IN_MEMORY, 1));
  EXPECT_TRUE(s.query(R1_IN_MEMORY, std::nullopt, 10)->empty());

  EXPECT_EQ(s.purge_expired().value(), 1u);
  EXPECT_TRUE(put(s, R1_IN_MEMORY, 3));

  auto none = InMemoryBlobStorage::with_capacity_and_clock(0, clock.clock());
  EXPECT_FALSE(put(none, R1_IN_MEMORY, 1));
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
