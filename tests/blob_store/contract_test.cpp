// One contract, every store: each test here runs against all of them.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "harness.h"

namespace qor::transport::native::testing {
namespace {

const Id32 R1 = id_of(0xA1, 0x11);
const Id32 R2 = id_of(0xA2, 0x22);
const Id32 HINT = id_of(0xEE, 0x33);

util::Bytes bytes(std::string_view s) { return util::to_bytes(s); }

std::vector<int> tags(const std::vector<StoredBlob>& blobs) {
  std::vector<int> out;
  for (const auto& b : blobs) out.push_back(b.blob_id[0]);
  return out;
}

class BlobStoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    harness_ = GetParam().open(clock_.clock());
    if (auto why = harness_->unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  BlobStorage& s() { return harness_->store(); }

  StoredBlob put(const Id32& routing, std::uint8_t tag, std::uint32_t ttl, std::string_view body = "x",
                 std::optional<Id32> hint = std::nullopt) {
    auto r = s().store(routing, id_of(tag), hint, ttl, bytes(body));
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : StoredBlob{};
  }
  std::optional<StoredBlob> get(std::uint8_t tag) {
    auto r = s().get(id_of(tag));
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::nullopt;
  }
  std::vector<int> query(const Id32& routing, std::optional<std::uint64_t> since = std::nullopt,
                         std::uint32_t limit = 1000) {
    auto r = s().query(routing, since, limit);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? tags(*r) : std::vector<int>{};
  }
  std::uint64_t purge() {
    auto r = s().purge_expired();
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : 0;
  }
  bool remove(std::uint8_t tag) {
    auto r = s().delete_blob(id_of(tag));
    EXPECT_TRUE(r) << r.error().to_string();
    return r && *r;
  }

  TestClock clock_;
  std::unique_ptr<StoreHarness> harness_;
};

using BlobStoreContract = BlobStoreTest;

TEST_P(BlobStoreContract, StoresAndHandsOutCopies) {
  clock_.set(5000);
  StoredBlob stored = put(R1, 1, 60, "hello", HINT);
  EXPECT_EQ(stored, (StoredBlob{R1, id_of(1), HINT, 60, 5000, bytes("hello")}));

  auto got = get(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, stored);
  got->blob[0] = 'J';
  EXPECT_EQ(get(1)->blob, bytes("hello"));

  put(R1, 2, 60, "");
  got = get(2);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->recipient_hint);
  EXPECT_TRUE(got->blob.empty());

  EXPECT_FALSE(get(9));
}

TEST_P(BlobStoreContract, LifetimeEndsAtExpiry) {
  clock_.set(1000);
  put(R1, 1, 10);
  put(R1, 2, 0);  // never live
  put(R1, 3, 1);
  EXPECT_FALSE(get(2));
  EXPECT_EQ(query(R1), (std::vector<int>{1, 3}));

  clock_.set(1009);
  EXPECT_TRUE(get(1));
  EXPECT_FALSE(get(3));
  EXPECT_EQ(purge(), 2u);
  EXPECT_EQ(query(R1), std::vector<int>{1});

  clock_.set(1010);
  EXPECT_FALSE(get(1));
  EXPECT_TRUE(query(R1).empty());
  EXPECT_TRUE(remove(1)) << "an expired blob not yet purged is still removed";
  EXPECT_FALSE(remove(1));
  EXPECT_FALSE(remove(7));
  EXPECT_EQ(purge(), 0u);
}

TEST_P(BlobStoreContract, QuerySortsFiltersAndPages) {
  for (auto [tag, t] : {std::pair{3, 103}, {1, 101}, {4, 104}, {0, 100}, {2, 102}}) {
    clock_.set(t);
    put(R1, static_cast<std::uint8_t>(tag), 3600);
  }
  clock_.set(105);
  put(R2, 5, 3600);
  clock_.set(200);

  EXPECT_EQ(query(R1), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(query(R1, 101), (std::vector<int>{2, 3, 4})) << "since is exclusive";
  EXPECT_EQ(query(R1, 101, 2), (std::vector<int>{2, 3}));
  EXPECT_EQ(query(R1, 103, 2), (std::vector<int>{4})) << "next page";
  EXPECT_TRUE(query(R1, std::nullopt, 0).empty());
  EXPECT_EQ(query(R2), std::vector<int>{5});
  EXPECT_TRUE(query(id_of(0x77)).empty());

  auto full = s().query(R1, 103, 1);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->size(), 1u);
  EXPECT_EQ((*full)[0], (StoredBlob{R1, id_of(4), std::nullopt, 3600, 104, bytes("x")}));
}

// Storing the same id again must not move a blob to another routing id,
// shorten its life or replace its bytes: a re-publish by anyone would
// otherwise take the blob over.
TEST_P(BlobStoreContract, StoringALiveBlobAgainChangesNothing) {
  clock_.set(100);
  StoredBlob first = put(R1, 1, 3600, "body", HINT);
  clock_.set(105);
  struct Attempt {
    Id32 routing;
    std::uint32_t ttl;
    std::optional<Id32> hint;
  };
  for (const auto& a : {Attempt{R2, 1, std::nullopt}, Attempt{R1, 7200, std::nullopt}, Attempt{R1, 3600, HINT}}) {
    auto again = s().store(a.routing, id_of(1), a.hint, a.ttl, bytes("body"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), StorageError::Kind::AlreadyStored);
    EXPECT_EQ(again.error().held_routing_id(), R1);
    EXPECT_EQ(again.error().to_string(), "blob already stored");
  }
  clock_.set(200);
  EXPECT_EQ(get(1), first);
  EXPECT_EQ(query(R1), std::vector<int>{1});
  EXPECT_TRUE(query(R2).empty());
  EXPECT_EQ(purge(), 0u) << "the blob keeps its own lifetime";
  clock_.set(3700);
  EXPECT_EQ(purge(), 1u);
}

TEST_P(BlobStoreContract, AnExpiredBlobIsReplacedWhole) {
  clock_.set(100);
  put(R1, 1, 10, "old", HINT);
  clock_.set(110);  // expired, not yet purged
  put(R2, 1, 1000, "new");

  EXPECT_TRUE(query(R1).empty());
  auto got = s().query(R2, std::nullopt, 10);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (StoredBlob{R2, id_of(1), std::nullopt, 1000, 110, bytes("new")}));
  clock_.set(120);
  EXPECT_EQ(purge(), 0u);
  EXPECT_TRUE(get(1));
  clock_.set(1110);
  EXPECT_EQ(purge(), 1u);
  EXPECT_FALSE(get(1));
  EXPECT_TRUE(query(R2).empty());
}

TEST_P(BlobStoreContract, EqualStoringTimes) {
  clock_.set(500);
  put(R1, 3, 60);
  put(R1, 1, 60);
  put(R1, 2, 60);
  auto got = query(R1);
  switch (GetParam().equal_time_order) {
    case EqualTimeOrder::LastStored: EXPECT_EQ(got, (std::vector<int>{3, 1, 2})); break;
    case EqualTimeOrder::BlobId: EXPECT_EQ(got, (std::vector<int>{1, 2, 3})); break;
    case EqualTimeOrder::Unspecified:
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
      break;
  }
  // Paging through equal times with `limit` keeps the same order.
  if (GetParam().equal_time_order != EqualTimeOrder::Unspecified) {
    auto first = query(R1, std::nullopt, 2);
    EXPECT_EQ(first, std::vector<int>(got.begin(), got.begin() + 2));
  }
}

TEST_P(BlobStoreContract, AbsentSinceAndTimeZero) {
  clock_.set(0);
  put(R1, 1, 60);
  const bool listed = !query(R1).empty();
  EXPECT_EQ(listed, !GetParam().absent_since_means_zero);
}

TEST_P(BlobStoreContract, TimesNearTheTopOfTheRange) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  clock_.set(max - 5);
  auto r = s().store(R1, id_of(1), std::nullopt, 10, bytes("x"));
  switch (GetParam().huge_times) {
    case HugeTimes::Saturate:
      ASSERT_TRUE(r) << r.error().to_string();
      clock_.set(max - 1);
      EXPECT_TRUE(get(1)) << "the expiry saturates instead of wrapping";
      EXPECT_EQ(purge(), 0u);
      break;
    case HugeTimes::Refuse:
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), StorageError::Kind::Internal);
      EXPECT_TRUE(r.error().to_string().starts_with("internal error: sqlite insert: ")) << r.error().to_string();
      break;
    case HugeTimes::Cap:
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->stored_at, max - 5);
      break;
  }
}

TEST_P(BlobStoreContract, ConcurrentCallers) {
  clock_.set(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 4; ++i) {
        auto tag = static_cast<std::uint8_t>(t * 4 + i);
        auto r = s().store(R1, id_of(tag, 0x55), std::nullopt, 60, util::Bytes(100, tag));
        EXPECT_TRUE(r) << r.error().to_string();
        auto g = s().get(id_of(tag, 0x55));
        EXPECT_TRUE(g && *g && (*g)->blob == util::Bytes(100, tag));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(query(R1).size(), 16u);
}

using PersistentBlobStore = BlobStoreTest;

TEST_P(PersistentBlobStore, EverythingSurvivesARestart) {
  std::vector<StoredBlob> before;
  for (std::uint8_t i = 0; i < 12; ++i) {
    clock_.set(2000 + i);
    std::optional<Id32> hint;
    if (i % 3 == 0) hint = id_of(i, 0x99);
    before.push_back(put(i % 2 ? R1 : R2, i, i < 2 ? 5 : 3600, std::string(i * 50, static_cast<char>('a' + i)), hint));
  }
  clock_.set(2020);  // blobs 0 and 1 have expired, not yet purged
  auto r1 = s().query(R1, std::nullopt, 100);
  ASSERT_TRUE(r1);

  harness_->reopen();

  for (std::size_t i = 2; i < before.size(); ++i) {
    auto got = get(static_cast<std::uint8_t>(i));
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(*got, before[i]);
  }
  auto again = s().query(R1, std::nullopt, 100);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r1);
  EXPECT_EQ(purge(), 2u);
  EXPECT_TRUE(remove(5));
}

std::string kind_name(const ::testing::TestParamInfo<StoreKind>& info) { return info.param.name; }

std::vector<StoreKind> persistent_kinds() {
  std::vector<StoreKind> out;
  for (auto& k : all_store_kinds()) {
    if (k.persistent) out.push_back(k);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(AllStores, BlobStoreContract, ::testing::ValuesIn(all_store_kinds()), kind_name);
INSTANTIATE_TEST_SUITE_P(PersistentStores, PersistentBlobStore, ::testing::ValuesIn(persistent_kinds()), kind_name);

}  // namespace
}  // namespace qor::transport::native::testing
