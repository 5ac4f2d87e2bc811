#include <gtest/gtest.h>
#include <sqlite3.h>

#include "harness.h"

namespace qor::transport::native::testing {
namespace {

class SqliteStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteBlobStore::open(path(), nullptr, clock_.clock());
    ASSERT_TRUE(s) << s.error().to_string();
    store_.emplace(std::move(*s));
    ASSERT_EQ(sqlite3_open(path().c_str(), &raw_), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(raw_); }
  std::string path() const { return (dir_.path() / "blobs.db").string(); }
  void sql(const std::string& text) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(raw_, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }

  TempDir dir_;
  TestClock clock_;
  std::optional<SqliteBlobStore> store_;
  sqlite3* raw_ = nullptr;
};

// Rows the store never writes, met on reading: each fails the read with the
// step's prefix and the column at fault, never a crash or a partial answer.
TEST_F(SqliteStore, MalformedRowsFailTheRead) {
  struct Case {
    const char* change;
    bool by_query;
    const char* error;
  };
  const Case cases[] = {
      {"UPDATE blobs SET routing_id = substr(routing_id, 1, 31)", false,
       "sqlite get: Invalid column type Blob at index: 0, name: routing_id"},
      {"UPDATE blobs SET blob_id = CAST(blob_id || x'00' AS BLOB)", true,
       "sqlite row: Invalid column type Blob at index: 0, name: blob_id"},
      {"UPDATE blobs SET recipient_hint = x'0102'", false,
       "sqlite get: Invalid column type Blob at index: 1, name: recipient_hint"},
      {"UPDATE blobs SET blob_ttl = 'soon'", false, "sqlite get: Invalid column type Text at index: 2, name: blob_ttl"},
      {"UPDATE blobs SET blob_ttl = 4294967296", true, "sqlite row: Integer 4294967296 out of range at index 2"},
      {"UPDATE blobs SET stored_at = -1", false, "sqlite get: Integer -1 out of range at index 3"},
      {"UPDATE blobs SET stored_at = 1.5", true, "sqlite row: Invalid column type Real at index: 3, name: stored_at"},
      {"UPDATE blobs SET blob = 'text'", false, "sqlite get: Invalid column type Text at index: 4, name: blob"},
  };
  const Id32 routing = id_of(0xA1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    sql("DELETE FROM blobs");
    clock_.set(100);
    ASSERT_TRUE(store_->store(routing, id_of(1), id_of(9), 60, util::to_bytes("x")));
    clock_.set(101);
    ASSERT_TRUE(store_->store(routing, id_of(2), std::nullopt, 60, util::to_bytes("y")));
    sql(std::string(c.change) + " WHERE blob_id = x'" + util::hex_encode(id_of(1)) + "'");

    auto failure = c.by_query ? store_->query(routing, std::nullopt, 10).map([](auto&&) { return 0; })
                              : store_->get(id_of(1)).map([](auto&&) { return 0; });
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().to_string(), std::string("internal error: ") + c.error);
    // The other row is unharmed.
    auto other = store_->get(id_of(2));
    ASSERT_TRUE(other && *other);
  }
}

TEST_F(SqliteStore, ReportsAMissingTable) {
  sqlite3* bare = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() / "bare.db").string().c_str(), &bare), SQLITE_OK);
  auto s = SqliteBlobStore::from_connection(bare, clock_.clock());
  EXPECT_EQ(s.get(id_of(1)).error().to_string(), "internal error: sqlite prepare: no such table: blobs");
  EXPECT_EQ(s.query(id_of(1), std::nullopt, 1).error().to_string(),
            "internal error: sqlite prepare: no such table: blobs");
  EXPECT_EQ(s.purge_expired().error().to_string(), "internal error: sqlite purge: no such table: blobs");

  // A table dropped under an open store fails the next statement instead.
  sql("DROP TABLE blobs");
  auto r = store_->store(id_of(1), id_of(1), std::nullopt, 1, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "internal error: sqlite insert: no such table: blobs");
}

TEST(SqliteKeyedStore, OpensOnlyWithItsKey) {
  TempDir dir;
  const std::string path = (dir.path() / "keyed.db").string();
  auto key = primitives::random_secret(32);
  {
    auto s = SqliteBlobStore::open(path, &key, system_clock());
    ASSERT_TRUE(s) << s.error().to_string();
    ASSERT_TRUE(s->store(id_of(1), id_of(2), std::nullopt, 3600, util::to_bytes("sealed")));
  }
  auto other = primitives::random_secret(32);
  auto wrong = SqliteBlobStore::open(path, &other, system_clock());
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().to_string().starts_with("internal error: sqlite ")) << wrong.error().to_string();
  EXPECT_FALSE(SqliteBlobStore::open(path, nullptr, system_clock()));
  auto short_key = primitives::random_secret(16);
  EXPECT_FALSE(SqliteBlobStore::open(path, &short_key, system_clock()));

  auto right = SqliteBlobStore::open(path, &key, system_clock());
  ASSERT_TRUE(right) << right.error().to_string();
  auto got = right->get(id_of(2));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->blob, util::to_bytes("sealed"));
}

}  // namespace
}  // namespace qor::transport::native::testing
