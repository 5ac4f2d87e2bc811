#include "transport/blob_store/postgres.h"

#include <libpq-fe.h>

#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace qor::transport::native {

namespace {

constexpr const char* PURGE_SQL = "DELETE FROM blobs WHERE expires_at <= $1";
constexpr const char* GET_SQL =
    "SELECT routing_id, recipient_hint, blob_ttl, stored_at, blob FROM blobs WHERE blob_id = $1 AND expires_at > $2";
constexpr const char* QUERY_SQL =
    "SELECT blob_id, recipient_hint, blob_ttl, stored_at, blob FROM blobs WHERE routing_id = $1 AND expires_at > $2 "
    "AND stored_at > $3 ORDER BY stored_at ASC LIMIT $4";
constexpr const char* STORE_SQL =
    "INSERT INTO blobs (blob_id, routing_id, recipient_hint, blob_ttl, stored_at, expires_at, blob) VALUES ($1, $2, "
    "$3, $4, $5, $6, $7) ON CONFLICT (blob_id) DO UPDATE SET routing_id = EXCLUDED.routing_id, recipient_hint = "
    "EXCLUDED.recipient_hint, blob_ttl = EXCLUDED.blob_ttl, stored_at = EXCLUDED.stored_at, expires_at = "
    "EXCLUDED.expires_at, blob = EXCLUDED.blob WHERE blobs.expires_at <= EXCLUDED.stored_at RETURNING blob_id";
// Where the live blob that kept its id is listed.
constexpr const char* HELD_SQL = "SELECT routing_id FROM blobs WHERE blob_id = $1";
constexpr const char* DELETE_SQL = "DELETE FROM blobs WHERE blob_id = $1";

constexpr Oid BYTEA = 17;
constexpr Oid INT8 = 20;
constexpr Oid INT4 = 23;

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Parameters in binary form: bytea as raw bytes, integers big-endian.
class Params {
 public:
  void bytes(util::ByteView b) {
    values_.emplace_back(b.begin(), b.end());
    add(BYTEA, false);
  }
  void null_bytes() {
    values_.emplace_back();
    add(BYTEA, true);
  }
  void int8(std::uint64_t v) {
    auto capped = std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max());
    big_endian(capped, 8);
    add(INT8, false);
  }
  void int4(std::uint32_t v) {
    auto capped = std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max());
    big_endian(capped, 4);
    add(INT4, false);
  }

  PGresult* exec(PGconn* conn, const char* sql) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      // An empty value must not be a null pointer, which would send NULL.
      static const char empty = 0;
      const char* v = values_[i].empty() ? &empty : reinterpret_cast<const char*>(values_[i].data());
      values.push_back(nulls_[i] ? nullptr : v);
      lengths.push_back(static_cast<int>(values_[i].size()));
      formats.push_back(1);
    }
    return PQexecParams(conn, sql, static_cast<int>(values.size()), types_.data(), values.data(), lengths.data(),
                        formats.data(), 1);
  }

 private:
  void big_endian(std::uint64_t v, int n) {
    util::Bytes b(n);
    for (int i = n - 1; i >= 0; --i, v >>= 8) b[i] = static_cast<std::uint8_t>(v);
    values_.push_back(std::move(b));
  }
  void add(Oid type, bool null) {
    types_.push_back(type);
    nulls_.push_back(null);
  }
  std::vector<util::Bytes> values_;
  std::vector<Oid> types_;
  std::vector<bool> nulls_;
};

struct ResultGuard {
  PGresult* r;
  ~ResultGuard() { PQclear(r); }
};

template <class T>
using Read = tl::expected<T, std::string>;

// Column access by name with exact type checks.
class RowReader {
 public:
  RowReader(PGresult* r, int row) : r_(r), row_(row) {}

  Read<const std::uint8_t*> raw(const char* name, Oid type, int expected_len, bool nullable, bool& is_null) const {
    int col = PQfnumber(r_, name);
    if (col < 0) return tl::unexpected("column " + std::string(name) + " is missing");
    if (PQftype(r_, col) != type) {
      return tl::unexpected("column " + std::string(name) + " has type oid " + std::to_string(PQftype(r_, col)) +
                            ", expected " + std::to_string(type));
    }
    is_null = PQgetisnull(r_, row_, col);
    if (is_null) {
      if (!nullable) return tl::unexpected("column " + std::string(name) + " is NULL");
      return nullptr;
    }
    if (expected_len >= 0 && PQgetlength(r_, row_, col) != expected_len) {
      return tl::unexpected("column " + std::string(name) + " has a malformed value");
    }
    return reinterpret_cast<const std::uint8_t*>(PQgetvalue(r_, row_, col));
  }
  Read<std::optional<util::Bytes>> bytea(const char* name, bool nullable) const {
    bool is_null = false;
    auto p = raw(name, BYTEA, -1, nullable, is_null);
    if (!p) return tl::unexpected(p.error());
    if (is_null) return std::optional<util::Bytes>{};
    int col = PQfnumber(r_, name);
    return std::optional<util::Bytes>(util::Bytes(*p, *p + PQgetlength(r_, row_, col)));
  }
  Read<std::int64_t> integer(const char* name, Oid type) const {
    bool is_null = false;
    int len = type == INT8 ? 8 : 4;
    auto p = raw(name, type, len, false, is_null);
    if (!p) return tl::unexpected(p.error());
    std::uint64_t v = 0;
    for (int i = 0; i < len; ++i) v = (v << 8) | (*p)[i];
    if (len == 4) return static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    return static_cast<std::int64_t>(v);
  }

 private:
  PGresult* r_;
  int row_;
};

StorageResult<Id32> bytes_to_array32(const util::Bytes& b) {
  if (b.size() != 32) return internal_error("expected 32 bytes, got " + std::to_string(b.size()));
  Id32 out;
  std::memcpy(out.data(), b.data(), 32);
  return out;
}

// Maps one row of get (first column routing_id) or query (first column blob_id).
StorageResult<StoredBlob> read_row(PGresult* r, int i, const char* id_column, const char* prefix) {
  RowReader row(r, i);
  auto wrap = [&](const std::string& e) { return internal_error(std::string(prefix) + e); };
  auto id = row.bytea(id_column, false);
  if (!id) return wrap(id.error());
  auto hint = row.bytea("recipient_hint", true);
  if (!hint) return wrap(hint.error());
  auto ttl = row.integer("blob_ttl", INT4);
  if (!ttl) return wrap(ttl.error());
  auto stored_at = row.integer("stored_at", INT8);
  if (!stored_at) return wrap(stored_at.error());
  auto blob = row.bytea("blob", false);
  if (!blob) return wrap(blob.error());

  auto id32 = bytes_to_array32(**id);
  if (!id32) return tl::unexpected(id32.error());
  StoredBlob out;
  out.blob_id = *id32;  // the caller puts the id where it belongs
  if (*hint) {
    auto h = bytes_to_array32(**hint);
    if (!h) return tl::unexpected(h.error());
    out.recipient_hint = *h;
  }
  out.blob_ttl = static_cast<std::uint32_t>(std::max<std::int64_t>(*ttl, 0));
  out.stored_at = static_cast<std::uint64_t>(std::max<std::int64_t>(*stored_at, 0));
  out.blob = std::move(**blob);
  return out;
}

}  // namespace

const char* const PostgresBlobStore::SCHEMA =
    "CREATE TABLE IF NOT EXISTS blobs ("
    " blob_id bytea PRIMARY KEY,"
    " routing_id bytea NOT NULL,"
    " recipient_hint bytea,"
    " blob_ttl integer NOT NULL,"
    " stored_at bigint NOT NULL,"
    " expires_at bigint NOT NULL,"
    " blob bytea NOT NULL);"
    "CREATE INDEX IF NOT EXISTS blobs_routing ON blobs (routing_id, stored_at);"
    "CREATE INDEX IF NOT EXISTS blobs_expiry ON blobs (expires_at);";

struct PostgresBlobStore::State {
  std::string conninfo;
  std::size_t max = 1;
  std::mutex lock;
  std::condition_variable freed;
  std::vector<PGconn*> idle;
  std::size_t open = 0;
  Clock clock;

  ~State() {
    for (auto* c : idle) PQfinish(c);
  }

  // A pooled connection, handed back (or dropped when broken) on destruction.
  class Lease {
   public:
    Lease(State& s, PGconn* c) : s_(&s), c_(c) {}
    Lease(Lease&& o) noexcept : s_(o.s_), c_(std::exchange(o.c_, nullptr)) {}
    Lease(const Lease&) = delete;
    ~Lease() {
      if (!c_) return;
      std::lock_guard g(s_->lock);
      if (PQstatus(c_) == CONNECTION_OK && PQtransactionStatus(c_) == PQTRANS_IDLE) {
        s_->idle.push_back(c_);
      } else {
        PQfinish(c_);
        --s_->open;
      }
      s_->freed.notify_one();
    }
    PGconn* get() const { return c_; }

   private:
    State* s_;
    PGconn* c_;
  };

  tl::expected<Lease, std::string> acquire() {
    std::unique_lock g(lock);
    freed.wait(g, [&] { return !idle.empty() || open < max; });
    if (!idle.empty()) {
      PGconn* c = idle.back();
      idle.pop_back();
      return Lease(*this, c);
    }
    ++open;
    g.unlock();
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      std::string e = c ? trimmed(PQerrorMessage(c)) : "out of memory";
      PQfinish(c);
      std::lock_guard g2(lock);
      --open;
      freed.notify_one();
      return tl::unexpected(e);
    }
    // Server notices ("relation already exists, skipping") are not errors; keep them off stderr.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return Lease(*this, c);
  }

  // Runs one statement; the result on success, the client's error text otherwise.
  tl::expected<PGresult*, std::string> exec(Params& params, const char* sql) {
    auto lease = acquire();
    if (!lease) return tl::unexpected(lease.error());
    PGresult* r = params.exec(lease->get(), sql);
    auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string e = r ? trimmed(PQresultErrorMessage(r)) : trimmed(PQerrorMessage(lease->get()));
      PQclear(r);
      return tl::unexpected(e);
    }
    return r;
  }
};

StorageResult<PostgresBlobStore> PostgresBlobStore::connect(Options options, Clock clock) {
  auto state = std::make_shared<State>();
  state->conninfo = std::move(options.conninfo);
  state->max = std::max<std::size_t>(options.pool_size, 1);
  state->clock = std::move(clock);
  auto lease = state->acquire();
  if (!lease) return internal_error("postgres connect: " + lease.error());
  if (options.create_schema) {
    PGresult* r = PQexec(lease->get(), SCHEMA);
    ResultGuard guard{r};
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      return internal_error("postgres schema: " + trimmed(PQresultErrorMessage(r)));
    }
  }
  return PostgresBlobStore(std::move(state));
}

StorageResult<StoredBlob> PostgresBlobStore::store(Id32 routing_id, Id32 blob_id,
                                                   std::optional<Id32> recipient_hint, std::uint32_t blob_ttl,
                                                   util::Bytes blob) {
  auto& s = *state_;
  const std::uint64_t stored_at = (*s.clock)();
  Params p;
  p.bytes(blob_id);
  p.bytes(routing_id);
  if (recipient_hint) {
    p.bytes(*recipient_hint);
  } else {
    p.null_bytes();
  }
  p.int4(blob_ttl);
  p.int8(stored_at);
  p.int8(expiry_time(stored_at, blob_ttl));
  p.bytes(blob);
  // A live blob under the id keeps its row: the upsert returns no row. The
  // row may go (deleted or purged) before it is read: then try once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = s.exec(p, STORE_SQL);
    if (!r) return internal_error("postgres store: " + r.error());
    const bool stored = PQntuples(*r) > 0;
    PQclear(*r);
    if (stored) return StoredBlob{routing_id, blob_id, recipient_hint, blob_ttl, stored_at, std::move(blob)};
    Params q;
    q.bytes(blob_id);
    auto held = s.exec(q, HELD_SQL);
    if (!held) return internal_error("postgres store: " + held.error());
    ResultGuard guard{*held};
    if (PQntuples(*held) == 0) continue;
    auto routing = RowReader(*held, 0).bytea("routing_id", false);
    if (!routing) return internal_error("postgres store: " + routing.error());
    auto id = bytes_to_array32(**routing);
    if (!id) return tl::unexpected(id.error());
    return tl::unexpected(StorageError::already_stored(*id));
  }
  return internal_error("postgres store: the blob id was held and released while storing");
}

StorageResult<std::optional<StoredBlob>> PostgresBlobStore::get(const Id32& blob_id) {
  auto& s = *state_;
  const std::uint64_t now = (*s.clock)();
  Params p;
  p.bytes(blob_id);
  p.int8(now);
  auto r = s.exec(p, GET_SQL);
  if (!r) return internal_error("postgres get: " + r.error());
  ResultGuard guard{*r};
  if (PQntuples(*r) == 0) return std::optional<StoredBlob>{};
  auto row = read_row(*r, 0, "routing_id", "postgres get: ");
  if (!row) return tl::unexpected(row.error());
  row->routing_id = row->blob_id;
  row->blob_id = blob_id;
  return std::optional<StoredBlob>{std::move(*row)};
}

StorageResult<std::vector<StoredBlob>> PostgresBlobStore::query(const Id32& routing_id,
                                                                std::optional<std::uint64_t> since,
                                                                std::uint32_t limit) {
  auto& s = *state_;
  const std::uint64_t now = (*s.clock)();
  Params p;
  p.bytes(routing_id);
  p.int8(now);
  p.int8(since.value_or(0));
  p.int8(limit);
  auto r = s.exec(p, QUERY_SQL);
  if (!r) return internal_error("postgres query: " + r.error());
  ResultGuard guard{*r};
  std::vector<StoredBlob> out;
  for (int i = 0; i < PQntuples(*r); ++i) {
    auto row = read_row(*r, i, "blob_id", "postgres query: ");
    if (!row) return tl::unexpected(row.error());
    row->routing_id = routing_id;
    out.push_back(std::move(*row));
  }
  return out;
}

StorageResult<bool> PostgresBlobStore::delete_blob(const Id32& blob_id) {
  Params p;
  p.bytes(blob_id);
  auto r = state_->exec(p, DELETE_SQL);
  if (!r) return internal_error("postgres delete: " + r.error());
  ResultGuard guard{*r};
  return std::strtoull(PQcmdTuples(*r), nullptr, 10) > 0;
}

StorageResult<std::uint64_t> PostgresBlobStore::purge_expired() {
  auto& s = *state_;
  Params p;
  p.int8((*s.clock)());
  auto r = s.exec(p, PURGE_SQL);
  if (!r) return internal_error("postgres purge: " + r.error());
  ResultGuard guard{*r};
  return std::strtoull(PQcmdTuples(*r), nullptr, 10);
}

}  // namespace qor::transport::native
