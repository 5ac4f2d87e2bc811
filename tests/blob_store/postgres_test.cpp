#include <gtest/gtest.h>

#include "harness.h"

namespace qor::transport::native::testing {
namespace {

class PostgresStore : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<PostgresHarness>(clock_.clock());
    if (auto why = harness_->unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  BlobStorage& s() { return harness_->store(); }
  std::string where(std::uint8_t tag) { return " WHERE blob_id = '\\x" + util::hex_encode(id_of(tag)) + "'::bytea"; }

  TestClock clock_{100};
  std::unique_ptr<PostgresHarness> harness_;
};

TEST_F(PostgresStore, RowsOutsideTheStoresRangeReadSafely) {
  struct Case {
    const char* change;
    const char* error;  // empty: the read succeeds
    std::uint32_t ttl;
    std::uint64_t stored_at;
  };
  const Case cases[] = {
      {"UPDATE blobs SET routing_id = substring(routing_id from 1 for 31)", "internal error: expected 32 bytes, got 31"},
      {"UPDATE blobs SET recipient_hint = '\\x0102'::bytea", "internal error: expected 32 bytes, got 2"},
      {"UPDATE blobs SET blob_ttl = -5", "", 0, 100},
      {"UPDATE blobs SET stored_at = -1", "", 60, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    harness_->exec("DELETE FROM blobs");
    ASSERT_TRUE(s().store(id_of(0xA1), id_of(1), id_of(9), 60, util::to_bytes("x")));
    harness_->exec(c.change + where(1));
    auto got = s().get(id_of(1));
    if (*c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.error);
    } else {
      ASSERT_TRUE(got && *got) << (got ? "absent" : got.error().to_string());
      EXPECT_EQ((*got)->blob_ttl, c.ttl);
      EXPECT_EQ((*got)->stored_at, c.stored_at);
    }
  }
}

TEST_F(PostgresStore, LargestLifetimeIsCappedInTheRow) {
  auto stored = s().store(id_of(0xA1), id_of(1), std::nullopt, 4294967295u, util::to_bytes("x"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->blob_ttl, 4294967295u);
  auto got = s().get(id_of(1));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->blob_ttl, 2147483647u);
}

TEST_F(PostgresStore, FailuresCarryTheOperationAndTheServersText) {
  harness_->exec("ALTER TABLE blobs ALTER COLUMN blob_ttl TYPE bigint");
  ASSERT_TRUE(s().store(id_of(0xA1), id_of(1), std::nullopt, 60, util::to_bytes("x")));
  auto mistyped = s().get(id_of(1));
  ASSERT_FALSE(mistyped);
  EXPECT_EQ(mistyped.error().to_string(), "internal error: postgres get: column blob_ttl has type oid 20, expected 23");

  harness_->exec("DROP TABLE blobs");
  auto r = s().store(id_of(0xA1), id_of(1), std::nullopt, 60, util::to_bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with(
      "internal error: postgres store: ERROR:  relation \"blobs\" does not exist"))
      << r.error().to_string();
  EXPECT_TRUE(s().purge_expired().error().to_string().starts_with("internal error: postgres purge: ERROR:  relation"));
}

TEST(PostgresConnect, UnreachableServerIsAnError) {
  auto r = PostgresBlobStore::connect({"host=127.0.0.1 port=1 connect_timeout=2", 1, true}, system_clock());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("internal error: postgres connect: ")) << r.error().to_string();
}

}  // namespace
}  // namespace qor::transport::native::testing
