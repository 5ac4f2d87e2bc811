#include "transport/blob_store/embedded.h"

#include <lmdb.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "bytes/hex.h"
#include "common/log.h"
#include "transport/blob_store/serialized_blob.h"

namespace qor::transport::native {

namespace {

constexpr std::string_view TARGET = "qor_transport::native::embedded_store";

// Names of the LMDB calls that begin transactions, as they appear in failure texts.
constexpr const char* BEGIN_WRITE = "mdb_txn_begin";
constexpr const char* BEGIN_READ = "mdb_txn_begin(MDB_RDONLY)";

tl::unexpected<StorageError> lmdb_error(const char* step, int rc) {
  return internal_error(std::string("lmdb ") + step + ": " + mdb_strerror(rc));
}

MDB_val val(util::ByteView b) { return MDB_val{b.size(), const_cast<std::uint8_t*>(b.data())}; }
MDB_val val(const Id32& id) { return MDB_val{id.size(), const_cast<std::uint8_t*>(id.data())}; }
util::ByteView view(const MDB_val& v) { return {static_cast<const std::uint8_t*>(v.mv_data), v.mv_size}; }

// Aborts the transaction unless it was committed.
class Txn {
 public:
  Txn() = default;
  Txn(const Txn&) = delete;
  ~Txn() {
    if (txn_) mdb_txn_abort(txn_);
  }
  int begin(MDB_env* env, unsigned flags) { return mdb_txn_begin(env, nullptr, flags, &txn_); }
  int commit() { return mdb_txn_commit(std::exchange(txn_, nullptr)); }
  MDB_txn* get() const { return txn_; }

 private:
  MDB_txn* txn_ = nullptr;
};

class Cursor {
 public:
  Cursor() = default;
  Cursor(const Cursor&) = delete;
  ~Cursor() {
    if (c_) mdb_cursor_close(c_);
  }
  int open(MDB_txn* txn, MDB_dbi dbi) { return mdb_cursor_open(txn, dbi, &c_); }
  MDB_cursor* get() const { return c_; }

 private:
  MDB_cursor* c_ = nullptr;
};

StorageResult<SerializedBlob> decode(const MDB_val& v) {
  auto r = decode_serialized_blob(view(v));
  if (!r) return internal_error("msgpack decode: " + r.error());
  return std::move(*r);
}

// Records a purge pass had to leave alone. The warning names them by key
// (a blob id is the hash of a sealed blob, never its content).
struct UnreadableRecords {
  static constexpr std::size_t NAMED = 10;  // ids listed in one warning
  std::uint64_t count = 0;
  std::string blob_ids;
  std::string first_error;

  void note(std::string blob_id, std::string error) {
    if (count++ < NAMED) blob_ids += (blob_ids.empty() ? "" : ",") + blob_id;
    if (first_error.empty()) first_error = std::move(error);
  }
  void report() const {
    log::warn(TARGET, "purge skipped unreadable blob records",
              {{"skipped", count}, {"blob_ids", blob_ids}, {"error", first_error}});
  }
};

StoredBlob to_stored(SerializedBlob&& r) {
  return StoredBlob{r.routing_id, r.blob_id, r.recipient_hint, r.blob_ttl, r.stored_at, std::move(r.blob)};
}

}  // namespace

struct EmbeddedBlobStore::State {
  std::mutex lock;
  MDB_env* env = nullptr;
  MDB_dbi blobs = 0;
  MDB_dbi routing = 0;
  Clock clock;
  std::uint64_t unreadable_skipped = 0;  // by purges, over the store's life

  ~State() {
    if (env) mdb_env_close(env);
  }
};

StorageResult<EmbeddedBlobStore> EmbeddedBlobStore::open_with_clock(const std::string& path, Clock clock) {
  auto state = std::make_shared<State>();
  state->clock = std::move(clock);
  if (int rc = mdb_env_create(&state->env); rc) {
    state->env = nullptr;
    return lmdb_error("create", rc);
  }
  if (int rc = mdb_env_set_maxdbs(state->env, 2); rc) return lmdb_error("create", rc);
  if (int rc = mdb_env_set_mapsize(state->env, MAP_SIZE); rc) return lmdb_error("create", rc);
  // One file (plus its lock file) rather than a directory; reads may move
  // between threads since every operation is serialised by the store's lock.
  if (int rc = mdb_env_open(state->env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0600); rc) {
    return lmdb_error("create", rc);
  }

  Txn txn;
  if (int rc = txn.begin(state->env, 0); rc) return lmdb_error(BEGIN_WRITE, rc);
  if (int rc = mdb_dbi_open(txn.get(), "blobs", MDB_CREATE, &state->blobs); rc) return lmdb_error("open blobs", rc);
  if (int rc = mdb_dbi_open(txn.get(), "routing", MDB_CREATE | MDB_DUPSORT, &state->routing); rc) {
    return lmdb_error("open routing", rc);
  }
  if (int rc = txn.commit(); rc) return lmdb_error("commit", rc);
  return EmbeddedBlobStore(std::move(state));
}

StorageResult<StoredBlob> EmbeddedBlobStore::store(Id32 routing_id, Id32 blob_id,
                                                   std::optional<Id32> recipient_hint, std::uint32_t blob_ttl,
                                                   util::Bytes blob) {
  auto& s = *state_;
  const std::uint64_t stored_at = (*s.clock)();
  SerializedBlob record{routing_id, blob_id, recipient_hint, blob_ttl, stored_at, expiry_time(stored_at, blob_ttl),
                        blob};
  auto encoded = encode_serialized_blob(record);
  if (!encoded) return internal_error("msgpack encode: " + encoded.error());

  std::lock_guard lock(s.lock);
  Txn txn;
  if (int rc = txn.begin(s.env, 0); rc) return lmdb_error(BEGIN_WRITE, rc);

  MDB_val key = val(blob_id), old;
  std::optional<Id32> old_routing;
  bool undecodable = false;
  if (int rc = mdb_get(txn.get(), s.blobs, &key, &old); rc == 0) {
    if (auto prev = decode_serialized_blob(view(old))) {
      // A live blob keeps everything it has; storing it again changes nothing.
      if (prev->expires_at > stored_at) return tl::unexpected(StorageError::already_stored(prev->routing_id));
      old_routing = prev->routing_id;
    } else {
      undecodable = true;
    }
  } else if (rc != MDB_NOTFOUND) {
    return lmdb_error("get", rc);
  }

  MDB_val data = val(*encoded);
  if (int rc = mdb_put(txn.get(), s.blobs, &key, &data, 0); rc) return lmdb_error("insert blob", rc);

  if (old_routing && *old_routing != routing_id) {
    MDB_val rk = val(*old_routing), rv = val(blob_id);
    if (int rc = mdb_del(txn.get(), s.routing, &rk, &rv); rc && rc != MDB_NOTFOUND) {
      return lmdb_error("remove routing", rc);
    }
  }
  if (undecodable) {
    // The replaced record could not say where it was listed: unlist the blob
    // id wherever it stands, so that it ends up under the new routing id only.
    Cursor c;
    if (int rc = c.open(txn.get(), s.routing); rc) return lmdb_error("routing iter", rc);
    MDB_val k, v;
    for (int rc = mdb_cursor_get(c.get(), &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c.get(), &k, &v, MDB_NEXT)) {
      if (v.mv_size == 32 && std::memcmp(v.mv_data, blob_id.data(), 32) == 0) {
        if (int d = mdb_cursor_del(c.get(), 0); d) return lmdb_error("remove routing", d);
      }
    }
  }
  MDB_val rk = val(routing_id), rv = val(blob_id);
  if (int rc = mdb_put(txn.get(), s.routing, &rk, &rv, MDB_NODUPDATA); rc && rc != MDB_KEYEXIST) {
    return lmdb_error("insert routing", rc);
  }
  if (int rc = txn.commit(); rc) return lmdb_error("commit", rc);
  return StoredBlob{routing_id, blob_id, recipient_hint, blob_ttl, stored_at, std::move(blob)};
}

StorageResult<std::optional<StoredBlob>> EmbeddedBlobStore::get(const Id32& blob_id) {
  auto& s = *state_;
  const std::uint64_t now = (*s.clock)();
  std::lock_guard lock(s.lock);
  Txn txn;
  if (int rc = txn.begin(s.env, MDB_RDONLY); rc) return lmdb_error(BEGIN_READ, rc);
  MDB_val key = val(blob_id), data;
  int rc = mdb_get(txn.get(), s.blobs, &key, &data);
  if (rc == MDB_NOTFOUND) return std::optional<StoredBlob>{};
  if (rc) return lmdb_error("get", rc);
  auto record = decode(data);
  if (!record) return tl::unexpected(record.error());
  if (record->expires_at <= now) return std::optional<StoredBlob>{};
  return std::optional<StoredBlob>{to_stored(std::move(*record))};
}

StorageResult<std::vector<StoredBlob>> EmbeddedBlobStore::query(const Id32& routing_id,
                                                                std::optional<std::uint64_t> since,
                                                                std::uint32_t limit) {
  auto& s = *state_;
  const std::uint64_t now = (*s.clock)();
  std::lock_guard lock(s.lock);
  Txn txn;
  if (int rc = txn.begin(s.env, MDB_RDONLY); rc) return lmdb_error(BEGIN_READ, rc);
  Cursor c;
  if (int rc = c.open(txn.get(), s.routing); rc) return lmdb_error("routing get", rc);

  // First pass: the `limit` earliest live blobs, by storing time and then blob
  // id, kept as keys only (a max-heap of at most `limit` entries), so that no
  // more than one record's bytes are held while the routing id is read.
  using Key = std::pair<std::uint64_t, Id32>;
  std::vector<Key> chosen;
  std::vector<StoredBlob> out;
  if (limit == 0) return out;
  MDB_val k = val(routing_id), v;
  int rc = mdb_cursor_get(c.get(), &k, &v, MDB_SET_KEY);
  if (rc == MDB_NOTFOUND) return out;
  if (rc) return lmdb_error("routing get", rc);
  for (; rc == 0; rc = mdb_cursor_get(c.get(), &k, &v, MDB_NEXT_DUP)) {
    MDB_val data;
    int g = mdb_get(txn.get(), s.blobs, &v, &data);
    if (g == MDB_NOTFOUND) continue;  // listed but gone: nothing to return
    if (g) return lmdb_error("get blob", g);
    auto record = decode(data);
    if (!record) return tl::unexpected(record.error());
    if (record->expires_at <= now) continue;
    if (since && record->stored_at <= *since) continue;
    if (v.mv_size != 32) return internal_error("routing entry of " + std::to_string(v.mv_size) + " bytes");
    Key key{record->stored_at, {}};
    std::memcpy(key.second.data(), v.mv_data, 32);
    if (chosen.size() < limit) {
      chosen.push_back(key);
      std::push_heap(chosen.begin(), chosen.end());
    } else if (key < chosen.front()) {
      std::pop_heap(chosen.begin(), chosen.end());
      chosen.back() = key;
      std::push_heap(chosen.begin(), chosen.end());
    }
  }
  if (rc != MDB_NOTFOUND) return lmdb_error("routing iter", rc);
  std::sort_heap(chosen.begin(), chosen.end());

  // Second pass, in the same read transaction: the chosen records in order.
  out.reserve(chosen.size());
  for (const auto& [stored_at, blob_id] : chosen) {
    MDB_val key = val(blob_id), data;
    if (int g = mdb_get(txn.get(), s.blobs, &key, &data); g) return lmdb_error("get blob", g);
    auto record = decode(data);
    if (!record) return tl::unexpected(record.error());
    out.push_back(to_stored(std::move(*record)));
  }
  return out;
}

StorageResult<bool> EmbeddedBlobStore::delete_blob(const Id32& blob_id) {
  auto& s = *state_;
  std::lock_guard lock(s.lock);
  Txn txn;
  if (int rc = txn.begin(s.env, 0); rc) return lmdb_error(BEGIN_WRITE, rc);
  MDB_val key = val(blob_id), data;
  int rc = mdb_get(txn.get(), s.blobs, &key, &data);
  if (rc == MDB_NOTFOUND) return false;
  if (rc) return lmdb_error("get", rc);
  auto record = decode(data);
  if (!record) return tl::unexpected(record.error());
  if (int d = mdb_del(txn.get(), s.blobs, &key, nullptr); d) return lmdb_error("remove blob", d);
  MDB_val rk = val(record->routing_id), rv = val(blob_id);
  if (int d = mdb_del(txn.get(), s.routing, &rk, &rv); d && d != MDB_NOTFOUND) return lmdb_error("remove routing", d);
  if (int c = txn.commit(); c) return lmdb_error("commit", c);
  return true;
}

std::uint64_t EmbeddedBlobStore::unreadable_records_skipped() const {
  std::lock_guard lock(state_->lock);
  return state_->unreadable_skipped;
}

StorageResult<std::uint64_t> EmbeddedBlobStore::purge_expired() {
  auto& s = *state_;
  const std::uint64_t now = (*s.clock)();
  std::lock_guard lock(s.lock);
  std::vector<std::pair<Id32, Id32>> expired;  // blob id, routing id
  UnreadableRecords unreadable;
  {
    Txn txn;
    if (int rc = txn.begin(s.env, MDB_RDONLY); rc) return lmdb_error(BEGIN_READ, rc);
    Cursor c;
    if (int rc = c.open(txn.get(), s.blobs); rc) return lmdb_error("iter", rc);
    MDB_val k, v;
    int rc = mdb_cursor_get(c.get(), &k, &v, MDB_FIRST);
    for (; rc == 0; rc = mdb_cursor_get(c.get(), &k, &v, MDB_NEXT)) {
      // A record that cannot be read is left in place (its expiry is unknown)
      // and reported, so that it cannot hold up the purge of every other blob.
      if (k.mv_size != 32) {
        unreadable.note(util::hex_encode(view(k)), "blob id of " + std::to_string(k.mv_size) + " bytes");
        continue;
      }
      auto record = decode_serialized_blob(view(v));
      if (!record) {
        unreadable.note(util::hex_encode(view(k)), "msgpack decode: " + record.error());
        continue;
      }
      if (record->expires_at > now) continue;
      Id32 id;
      std::memcpy(id.data(), k.mv_data, 32);
      expired.emplace_back(id, record->routing_id);
    }
    if (rc != MDB_NOTFOUND) return lmdb_error("iter entry", rc);
  }
  if (unreadable.count > 0) {
    s.unreadable_skipped += unreadable.count;
    unreadable.report();
  }
  if (expired.empty()) return std::uint64_t{0};

  Txn txn;
  if (int rc = txn.begin(s.env, 0); rc) return lmdb_error(BEGIN_WRITE, rc);
  for (const auto& [id, routing] : expired) {
    MDB_val key = val(id);
    if (int rc = mdb_del(txn.get(), s.blobs, &key, nullptr); rc && rc != MDB_NOTFOUND) {
      return lmdb_error("remove blob", rc);
    }
    MDB_val rk = val(routing), rv = val(id);
    if (int rc = mdb_del(txn.get(), s.routing, &rk, &rv); rc && rc != MDB_NOTFOUND) {
      return lmdb_error("remove routing", rc);
    }
  }
  if (int rc = txn.commit(); rc) return lmdb_error("commit", rc);
  return std::uint64_t{expired.size()};
}

}  // namespace qor::transport::native
