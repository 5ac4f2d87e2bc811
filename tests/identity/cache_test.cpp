#include "identity/cache.h"

#include <map>

#include <gtest/gtest.h>

namespace {

using qor::identity::DidCache;

qor::did::DidDocument doc(const std::string& alias) {
  qor::did::DidDocument d;
  d.id = "did:dht:zx";
  d.also_known_as = {alias};
  return d;
}

struct CacheTest : ::testing::Test {
  std::shared_ptr<qor::clock::ManualClock> clock = std::make_shared<qor::clock::ManualClock>(1'000'000'000);
  DidCache cache{clock};
};

TEST_F(CacheTest, LifetimeBoundaries) {
  cache.insert("a", doc("v1"), 3);
  clock->advance_secs(604'800);
  EXPECT_TRUE(cache.get("a"));  // an age equal to the lifetime is fresh
  clock->advance_secs(1);
  EXPECT_FALSE(cache.get("a"));
  EXPECT_EQ(cache.peek_sequence("a"), 3u);

  cache.insert("b", doc("v1"), 1);
  cache.mark_short_lived("b");
  clock->advance_secs(86'401);
  EXPECT_FALSE(cache.get("b"));

  // A clock that reads earlier than cached_at: age 0.
  cache.insert("c", doc("v1"), 1);
  clock->set_secs(10);
  EXPECT_TRUE(cache.get("c"));
}

TEST_F(CacheTest, InsertNeverGoesBack) {
  cache.insert("a", doc("seven"), 7);
  cache.insert("a", doc("five"), 5);
  EXPECT_EQ(cache.get("a")->first.also_known_as[0], "seven");
  clock->advance_secs(604'000);
  cache.insert("a", doc("seven again"), 7);  // renews, keeps the stored document
  clock->advance_secs(1'000);
  auto got = cache.get("a");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.also_known_as[0], "seven");
  cache.insert("a", doc("eight"), 8);
  EXPECT_EQ(cache.get("a")->second, 8u);
  EXPECT_EQ(cache.get("a")->first.also_known_as[0], "eight");
}

TEST_F(CacheTest, RemoveDropsTheDocumentButNotTheFloor) {
  cache.remove("absent");
  cache.insert("a", doc("v9"), 9);
  cache.remove("a");
  EXPECT_FALSE(cache.get("a"));
  EXPECT_FALSE(cache.peek_relay_urls("a"));
  EXPECT_EQ(cache.peek_sequence("a"), 9u);
  // After a removal a lower record may not come back either.
  cache.insert("a", doc("v4"), 4);
  EXPECT_EQ(cache.peek_sequence("a"), 9u);
  cache.raise_floor("b", 2);
  EXPECT_EQ(cache.peek_sequence("b"), 2u);
  EXPECT_FALSE(cache.get("b"));
}

}  // namespace

namespace {

struct MapFloors final : qor::identity::SequenceFloorStore {
  std::map<std::string, std::uint64_t> floors;
  int loads = 0;
  std::optional<std::uint64_t> load(const std::string& did) override {
    ++loads;
    auto it = floors.find(did);
    if (it == floors.end()) return std::nullopt;
    return it->second;
  }
  void save(const std::string& did, std::uint64_t seq) override { floors[did] = seq; }
};

TEST(DidCacheFloorStore, FloorsOutliveTheCache) {
  auto store = std::make_shared<MapFloors>();
  {
    DidCache cache(qor::clock::system_clock(), store);
    cache.insert("a", doc("v6"), 6);
    cache.insert("a", doc("v5"), 5);
  }
  EXPECT_EQ(store->floors["a"], 6u);
  DidCache later(qor::clock::system_clock(), store);
  EXPECT_EQ(later.peek_sequence("a"), 6u);
  EXPECT_EQ(later.peek_sequence("b"), std::nullopt);
  int loads = store->loads;
  EXPECT_EQ(later.peek_sequence("b"), std::nullopt);  // asked once per DID
  EXPECT_EQ(store->loads, loads);
  later.insert("a", doc("v7"), 7);
  EXPECT_EQ(store->floors["a"], 7u);
}

}  // namespace
