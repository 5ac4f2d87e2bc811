// Store and retrieve of 1 KiB values: one call, and batches of 1,000 calls,
// for each store; the SQLCipher store beside plain SQLite statements of the
// same build with and without a key (the cost of encryption).
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/encrypting_adapter.h"
#include "platform/filesystem_storage.h"
#include "platform/in_memory_storage.h"
#include "platform/sqlite_storage.h"
#include "primitives/primitives.h"

namespace {

namespace fs = std::filesystem;
using namespace qor::platform;

constexpr int BATCH = 1000;

fs::path scratch(const std::string& name) {
  auto p = fs::temp_directory_path() / ("qor-bench-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(p);
  return p;
}

const std::vector<std::string>& keys() {
  static std::vector<std::string> k = [] {
    std::vector<std::string> v;
    for (int i = 0; i < BATCH; ++i) v.push_back("context/bench/item/" + std::to_string(i));
    return v;
  }();
  return k;
}

const util::Bytes& payload() {
  static util::Bytes p = primitives::random_bytes(1024);
  return p;
}

// Plain SQLite with the store's schema and statements, optionally keyed.
class RawKv final : public Storage {
 public:
  RawKv(const fs::path& dir, bool keyed) {
    fs::create_directories(dir);
    sqlite3_open_v2((dir / "raw.db").c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    if (keyed)
      sqlite3_exec(db_,
                   ("PRAGMA key = \"x'" + std::string(64, 'b') +
                    "'\";\nPRAGMA cipher_page_size = 4096;\nPRAGMA kdf_iter = 256000;\n"
                    "PRAGMA cipher_hmac_algorithm = HMAC_SHA512;\nPRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;")
                       .c_str(),
                   nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;", nullptr,
                 nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv (key, value) VALUES (?1, ?2)", -1, &put_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT value FROM kv WHERE key = ?1", -1, &get_, nullptr);
  }
  ~RawKv() override {
    sqlite3_finalize(put_);
    sqlite3_finalize(get_);
    sqlite3_close(db_);
  }
  Result<void> store(std::string_view k, util::ByteView v) override {
    sqlite3_bind_text(put_, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(put_, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    int rc = sqlite3_step(put_);
    sqlite3_reset(put_);
    if (rc != SQLITE_DONE) return storage_error("store failed");
    return {};
  }
  Result<std::optional<util::Bytes>> retrieve(std::string_view k) override {
    sqlite3_bind_text(get_, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    std::optional<util::Bytes> out;
    if (sqlite3_step(get_) == SQLITE_ROW) {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(get_, 0));
      out = util::Bytes(p, p + sqlite3_column_bytes(get_, 0));
    }
    sqlite3_reset(get_);
    return out;
  }
  Result<void> delete_key(std::string_view) override { return {}; }
  Result<std::vector<std::string>> list_keys(std::string_view) override { return std::vector<std::string>{}; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
};

struct Made {
  std::shared_ptr<Storage> store;
  fs::path dir;
  ~Made() {
    store.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }
};

using Factory = std::function<void(Made&)>;

void make_sqlcipher(Made& m) {
  m.dir = scratch("sqlcipher");
  m.store = *SqliteStorage::open(m.dir, util::Bytes(32, 3));
}
void make_raw_plain(Made& m) {
  m.dir = scratch("plain");
  m.store = std::make_shared<RawKv>(m.dir, false);
}
void make_raw_keyed(Made& m) {
  m.dir = scratch("keyed");
  m.store = std::make_shared<RawKv>(m.dir, true);
}
void make_filesystem(Made& m) {
  m.dir = scratch("fs");
  m.store = *FilesystemStorage::open(m.dir);
}
void make_adapter(Made& m) {
  m.store = *EncryptingAdapter::create(primitives::random_secret(32), std::make_shared<InMemoryStorage>());
}

void fill(Storage& s) {
  for (const auto& k : keys()) s.store(k, payload());
}

void store_one(benchmark::State& state, Factory make) {
  Made m;
  make(m);
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = m.store->store(keys()[i++ % BATCH], payload());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}

void retrieve_one(benchmark::State& state, Factory make) {
  Made m;
  make(m);
  fill(*m.store);
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = m.store->retrieve(keys()[i++ % BATCH]);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}

void store_batch(benchmark::State& state, Factory make) {
  Made m;
  make(m);
  for (auto _ : state) fill(*m.store);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * BATCH);
}

void retrieve_batch(benchmark::State& state, Factory make) {
  Made m;
  make(m);
  fill(*m.store);
  for (auto _ : state)
    for (const auto& k : keys()) {
      auto r = m.store->retrieve(k);
      benchmark::DoNotOptimize(r);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * BATCH);
}

#define STORE_BENCHES(name, factory)                                         \
  BENCHMARK_CAPTURE(store_one, name, factory)->Unit(benchmark::kMicrosecond);  \
  BENCHMARK_CAPTURE(retrieve_one, name, factory)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(store_batch, name, factory)->Unit(benchmark::kMillisecond);  \
  BENCHMARK_CAPTURE(retrieve_batch, name, factory)->Unit(benchmark::kMillisecond);

STORE_BENCHES(sqlcipher_store, make_sqlcipher)
STORE_BENCHES(sqlite_plain_statements, make_raw_plain)
STORE_BENCHES(sqlcipher_keyed_statements, make_raw_keyed)
STORE_BENCHES(filesystem_store, make_filesystem)
STORE_BENCHES(adapter_over_memory, make_adapter)

}  // namespace
