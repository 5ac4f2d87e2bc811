#include "transport/blob_store/sqlite.h"

#include <sqlite3.h>

#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "bytes/hex.h"

namespace qor::transport::native {

namespace {

constexpr const char* PURGE_SQL_SQLITE = "DELETE FROM blobs WHERE expires_at <= ?1";
constexpr const char* GET_SQL_SQLITE =
    "SELECT routing_id, recipient_hint, blob_ttl, stored_at, blob\n"
    "                 FROM blobs WHERE blob_id = ?1 AND expires_at > ?2";
constexpr const char* QUERY_SQL_SQLITE =
    "SELECT blob_id, recipient_hint, blob_ttl, stored_at, blob\n"
    "                 FROM blobs\n"
    "                 WHERE routing_id = ?1 AND expires_at > ?2 AND stored_at > ?3\n"
    "                 ORDER BY stored_at ASC\n"
    "                 LIMIT ?4";
// A live blob under the same id is left as it is (no row changes); an expired
// one is replaced whole.
constexpr const char* STORE_SQL_SQLITE =
    "INSERT INTO blobs\n"
    "                (blob_id, routing_id, recipient_hint, blob_ttl, stored_at, expires_at, blob)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "             ON CONFLICT (blob_id) DO UPDATE SET routing_id = excluded.routing_id,\n"
    "               recipient_hint = excluded.recipient_hint, blob_ttl = excluded.blob_ttl,\n"
    "               stored_at = excluded.stored_at, expires_at = excluded.expires_at, blob = excluded.blob\n"
    "             WHERE blobs.expires_at <= excluded.stored_at";
constexpr const char* HELD_SQL_SQLITE = "SELECT routing_id FROM blobs WHERE blob_id = ?1";
constexpr const char* DELETE_SQL_SQLITE = "DELETE FROM blobs WHERE blob_id = ?1";

const char* class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Failures of one step, already worded as the database layer's error text.
using StepResult = tl::expected<void, std::string>;
template <class T>
using ReadSqlite = tl::expected<T, std::string>;

std::string invalid_type(int index, const char* name, const char* type) {
  return std::string("Invalid column type ") + type + " at index: " + std::to_string(index) + ", name: " + name;
}

class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  ReadSqlite<util::Bytes> blob(int i) const {
    int type = sqlite3_column_type(stmt_, i);
    if (type != SQLITE_BLOB) return tl::unexpected(invalid_type(i, name(i), class_name(type)));
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? util::Bytes(p, p + n) : util::Bytes{};
  }
  ReadSqlite<Id32> id(int i) const {
    auto b = blob(i);
    if (!b) return tl::unexpected(b.error());
    if (b->size() != 32) return tl::unexpected(invalid_type(i, name(i), "Blob"));
    Id32 out;
    std::memcpy(out.data(), b->data(), 32);
    return out;
  }
  ReadSqlite<std::optional<Id32>> optional_id(int i) const {
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::optional<Id32>{};
    auto v = id(i);
    if (!v) return tl::unexpected(v.error());
    return std::optional<Id32>{*v};
  }
  ReadSqlite<std::int64_t> integer(int i, std::int64_t lo, std::int64_t hi) const {
    int type = sqlite3_column_type(stmt_, i);
    if (type != SQLITE_INTEGER) return tl::unexpected(invalid_type(i, name(i), class_name(type)));
    std::int64_t v = sqlite3_column_int64(stmt_, i);
    if (v < lo || v > hi) {
      return tl::unexpected("Integer " + std::to_string(v) + " out of range at index " + std::to_string(i));
    }
    return v;
  }

 private:
  const char* name(int i) const {
    const char* n = sqlite3_column_name(stmt_, i);
    return n ? n : "";
  }
  sqlite3_stmt* stmt_;
};

// Reads one row of get (first column the routing id) or query (first column the blob id).
ReadSqlite<StoredBlob> read_row_sqlite(sqlite3_stmt* stmt, const Id32& given, bool given_is_blob_id) {
  Row row(stmt);
  // Columns are read in order and only then the id lengths are checked.
  auto first = row.blob(0);
  if (!first) return tl::unexpected(first.error());
  auto hint_raw = sqlite3_column_type(stmt, 1) == SQLITE_NULL ? ReadSqlite<util::Bytes>(util::Bytes{}) : row.blob(1);
  if (!hint_raw) return tl::unexpected(hint_raw.error());
  auto ttl = row.integer(2, 0, std::numeric_limits<std::uint32_t>::max());
  if (!ttl) return tl::unexpected(ttl.error());
  auto stored_at = row.integer(3, 0, std::numeric_limits<std::int64_t>::max());
  if (!stored_at) return tl::unexpected(stored_at.error());
  auto bytes = row.blob(4);
  if (!bytes) return tl::unexpected(bytes.error());
  auto first_id = row.id(0);
  if (!first_id) return tl::unexpected(first_id.error());
  auto hint = row.optional_id(1);
  if (!hint) return tl::unexpected(hint.error());

  StoredBlob out;
  out.routing_id = given_is_blob_id ? *first_id : given;
  out.blob_id = given_is_blob_id ? given : *first_id;
  out.recipient_hint = *hint;
  out.blob_ttl = static_cast<std::uint32_t>(*ttl);
  out.stored_at = static_cast<std::uint64_t>(*stored_at);
  out.blob = std::move(*bytes);
  return out;
}

}  // namespace

const char* const SqliteBlobStore::SCHEMA =
    "CREATE TABLE IF NOT EXISTS blobs (\n"
    "  blob_id BLOB PRIMARY KEY NOT NULL,\n"
    "  routing_id BLOB NOT NULL,\n"
    "  recipient_hint BLOB,\n"
    "  blob_ttl INTEGER NOT NULL,\n"
    "  stored_at INTEGER NOT NULL,\n"
    "  expires_at INTEGER NOT NULL,\n"
    "  blob BLOB NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS blobs_routing ON blobs (routing_id, stored_at);\n"
    "CREATE INDEX IF NOT EXISTS blobs_expiry ON blobs (expires_at);\n";

struct SqliteBlobStore::State {
  std::mutex lock;
  sqlite3* db = nullptr;
  std::map<const char*, sqlite3_stmt*> statements;
  Clock clock;

  ~State() {
    for (auto& [_, stmt] : statements) sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }

  std::string error() const { return sqlite3_errmsg(db); }

  // A cached statement, reset and unbound, ready for new parameters.
  tl::expected<sqlite3_stmt*, std::string> statement(const char* sql) {
    auto it = statements.find(sql);
    if (it != statements.end()) {
      sqlite3_reset(it->second);
      sqlite3_clear_bindings(it->second);
      return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return tl::unexpected(error());
    }
    statements.emplace(sql, stmt);
    return stmt;
  }

  StepResult bind_blob(sqlite3_stmt* stmt, int i, util::ByteView bytes) {
    // An empty byte string must stay a zero-length BLOB, never NULL.
    int rc = bytes.empty() ? sqlite3_bind_zeroblob(stmt, i, 0)
                           : sqlite3_bind_blob64(stmt, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return tl::unexpected(error());
    return {};
  }
  StepResult bind_u64(sqlite3_stmt* stmt, int i, std::uint64_t v) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return tl::unexpected(std::string("out of range integral type conversion attempted"));
    }
    if (sqlite3_bind_int64(stmt, i, static_cast<std::int64_t>(v)) != SQLITE_OK) return tl::unexpected(error());
    return {};
  }
  StepResult bind_null(sqlite3_stmt* stmt, int i) {
    if (sqlite3_bind_null(stmt, i) != SQLITE_OK) return tl::unexpected(error());
    return {};
  }
  // Runs a statement that returns no rows; the number of rows it changed.
  tl::expected<std::uint64_t, std::string> run(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      std::string e = error();
      sqlite3_reset(stmt);
      return tl::unexpected(e);
    }
    auto n = static_cast<std::uint64_t>(sqlite3_changes64(db));
    sqlite3_reset(stmt);
    return n;
  }
};

SqliteBlobStore SqliteBlobStore::from_connection(sqlite3* db, Clock clock) {
  auto state = std::make_shared<State>();
  state->db = db;
  state->clock = std::move(clock);
  return SqliteBlobStore(std::move(state));
}

StorageResult<SqliteBlobStore> SqliteBlobStore::open(const std::string& path, const util::SecretBytes* key,
                                                     Clock clock) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  auto fail = [&](const std::string& step) -> StorageResult<SqliteBlobStore> {
    std::string text = "sqlite " + step + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return internal_error(text);
  };
  if (rc != SQLITE_OK) return fail("open");
  if (key) {
    if (key->size() != 32) {
      sqlite3_close_v2(db);
      return internal_error("sqlite key: expected 32 bytes, got " + std::to_string(key->size()));
    }
    // Raw-key form: the key is used as is, without passphrase derivation.
    std::string raw = "x'" + util::hex_encode(key->view()) + "'";
    rc = sqlite3_key(db, raw.data(), static_cast<int>(raw.size()));
    std::fill(raw.begin(), raw.end(), '\0');
    if (rc != SQLITE_OK) return fail("key");
  }
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("open");
  if (sqlite3_exec(db, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK) return fail("schema");
  return from_connection(db, std::move(clock));
}

StorageResult<StoredBlob> SqliteBlobStore::store(Id32 routing_id, Id32 blob_id, std::optional<Id32> recipient_hint,
                                                 std::uint32_t blob_ttl, util::Bytes blob) {
  auto& s = *state_;
  const std::uint64_t stored_at = (*s.clock)();
  const std::uint64_t expires_at = expiry_time(stored_at, blob_ttl);
  std::lock_guard lock(s.lock);
  std::uint64_t changed = 0;
  auto run = [&]() -> StepResult {
    auto stmt = s.statement(STORE_SQL_SQLITE);
    if (!stmt) return tl::unexpected(stmt.error());
    StepResult r = s.bind_blob(*stmt, 1, blob_id);
    if (r) r = s.bind_blob(*stmt, 2, routing_id);
    if (r) r = recipient_hint ? s.bind_blob(*stmt, 3, *recipient_hint) : s.bind_null(*stmt, 3);
    if (r) r = s.bind_u64(*stmt, 4, blob_ttl);
    if (r) r = s.bind_u64(*stmt, 5, stored_at);
    if (r) r = s.bind_u64(*stmt, 6, expires_at);
    if (r) r = s.bind_blob(*stmt, 7, blob);
    if (!r) return r;
    auto n = s.run(*stmt);
    if (!n) return tl::unexpected(n.error());
    changed = *n;
    return {};
  };
  if (auto r = run(); !r) return internal_error("sqlite insert: " + r.error());
  if (changed == 0) {
    // Nothing changed: a live blob holds the id (the store's lock keeps it there).
    auto stmt = s.statement(HELD_SQL_SQLITE);
    if (!stmt) return internal_error("sqlite prepare: " + stmt.error());
    if (auto r = s.bind_blob(*stmt, 1, blob_id); !r) return internal_error("sqlite insert: " + r.error());
    int rc = sqlite3_step(*stmt);
    std::optional<Id32> held;
    std::string e;
    if (rc == SQLITE_ROW) {
      if (auto id = Row(*stmt).id(0)) held = *id;
      else e = id.error();
    } else {
      e = rc == SQLITE_DONE ? std::string("no row under the blob id") : s.error();
    }
    sqlite3_reset(*stmt);
    if (!held) return internal_error("sqlite insert: " + e);
    return tl::unexpected(StorageError::already_stored(*held));
  }
  return StoredBlob{routing_id, blob_id, recipient_hint, blob_ttl, stored_at, std::move(blob)};
}

StorageResult<std::optional<StoredBlob>> SqliteBlobStore::get(const Id32& blob_id) {
  auto& s = *state_;
  const std::uint64_t now = (*s.clock)();
  std::lock_guard lock(s.lock);
  auto stmt = s.statement(GET_SQL_SQLITE);
  if (!stmt) return internal_error("sqlite prepare: " + stmt.error());
  auto fail = [&](const std::string& e) {
    sqlite3_reset(*stmt);
    return internal_error("sqlite get: " + e);
  };
  StepResult r = s.bind_blob(*stmt, 1, blob_id);
  if (r) r = s.bind_u64(*stmt, 2, now);
  if (!r) return fail(r.error());
  int rc = sqlite3_step(*stmt);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(*stmt);
    return std::optional<StoredBlob>{};
  }
  if (rc != SQLITE_ROW) return fail(s.error());
  auto row = read_row_sqlite(*stmt, blob_id, true);
  if (!row) return fail(row.error());
  sqlite3_reset(*stmt);
  return std::optional<StoredBlob>{std::move(*row)};
}

StorageResult<std::vector<StoredBlob>> SqliteBlobStore::query(const Id32& routing_id,
                                                              std::optional<std::uint64_t> since,
                                                              std::uint32_t limit) {
  auto& s = *state_;
  const std::uint64_t now = (*s.clock)();
  std::lock_guard lock(s.lock);
  auto stmt = s.statement(QUERY_SQL_SQLITE);
  if (!stmt) return internal_error("sqlite prepare: " + stmt.error());
  StepResult r = s.bind_blob(*stmt, 1, routing_id);
  if (r) r = s.bind_u64(*stmt, 2, now);
  if (r) r = s.bind_u64(*stmt, 3, since.value_or(0));
  if (r) r = s.bind_u64(*stmt, 4, limit);
  if (!r) {
    sqlite3_reset(*stmt);
    return internal_error("sqlite query: " + r.error());
  }
  std::vector<StoredBlob> out;
  for (;;) {
    int rc = sqlite3_step(*stmt);
    if (rc == SQLITE_DONE) break;
    std::string e;
    if (rc != SQLITE_ROW) {
      e = s.error();
    } else if (auto row = read_row_sqlite(*stmt, routing_id, false)) {
      out.push_back(std::move(*row));
      continue;
    } else {
      e = row.error();
    }
    sqlite3_reset(*stmt);
    return internal_error("sqlite row: " + e);
  }
  sqlite3_reset(*stmt);
  return out;
}

StorageResult<bool> SqliteBlobStore::delete_blob(const Id32& blob_id) {
  auto& s = *state_;
  std::lock_guard lock(s.lock);
  auto stmt = s.statement(DELETE_SQL_SQLITE);
  if (!stmt) return internal_error("sqlite delete: " + stmt.error());
  if (auto r = s.bind_blob(*stmt, 1, blob_id); !r) return internal_error("sqlite delete: " + r.error());
  auto n = s.run(*stmt);
  if (!n) return internal_error("sqlite delete: " + n.error());
  return *n > 0;
}

StorageResult<std::uint64_t> SqliteBlobStore::purge_expired() {
  auto& s = *state_;
  const std::uint64_t now = (*s.clock)();
  std::lock_guard lock(s.lock);
  auto stmt = s.statement(PURGE_SQL_SQLITE);
  if (!stmt) return internal_error("sqlite purge: " + stmt.error());
  if (auto r = s.bind_u64(*stmt, 1, now); !r) return internal_error("sqlite purge: " + r.error());
  auto n = s.run(*stmt);
  if (!n) return internal_error("sqlite purge: " + n.error());
  return *n;
}

}  // namespace qor::transport::native
