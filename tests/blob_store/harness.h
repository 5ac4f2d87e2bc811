#pragma once
// Opens each kind of blob store on fresh, private data for one test, with a
// clock the test sets, and can reopen it on the same data.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/blob_store/blob_storage.h"
#include <libpq-fe.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "bytes/hex.h"
#include "bytes/secret_bytes.h"
#include "primitives/primitives.h"
#include "s3/client.h"
#include "transport/blob_store/embedded.h"
#include "transport/blob_store/in_memory.h"
#include "transport/blob_store/postgres.h"
#include "transport/blob_store/s3.h"
#include "transport/blob_store/sqlite.h"

namespace qor::transport::native::testing {

class TestClock {
 public:
  explicit TestClock(std::uint64_t start = 1'000'000) : now_(std::make_shared<std::atomic<std::uint64_t>>(start)) {}
  Clock clock() const {
    auto n = now_;
    return make_clock([n] { return n->load(); });
  }
  void set(std::uint64_t t) { now_->store(t); }
  std::uint64_t now() const { return now_->load(); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> now_;
};

class StoreHarness {
 public:
  virtual ~StoreHarness() = default;
  // Non-empty when the store's server is not available here.
  virtual std::string unavailable() const { return {}; }
  virtual BlobStorage& store() = 0;
  // Drops the store and opens it again on the same data, as after a restart.
  virtual void reopen() = 0;
};

// Where the stores may differ within the contract.
enum class EqualTimeOrder { LastStored, BlobId, Unspecified };
enum class HugeTimes { Saturate, Refuse, Cap };

struct StoreKind {
  std::string name;
  bool persistent;
  EqualTimeOrder equal_time_order;
  bool absent_since_means_zero;
  HugeTimes huge_times;
  std::function<std::unique_ptr<StoreHarness>(Clock)> open;
};

inline void PrintTo(const StoreKind& kind, std::ostream* os) { *os << kind.name; }

std::vector<StoreKind> all_store_kinds();
StoreKind store_kind(const std::string& name);

Id32 id_of(std::uint8_t tag, std::uint8_t fill = 0);
std::string random_hex(std::size_t bytes);

// A directory removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};


template <class T>
inline T must(StorageResult<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

class InMemoryHarness : public StoreHarness {
 public:
  explicit InMemoryHarness(Clock clock)
      : store_(InMemoryBlobStorage::with_capacity_and_clock(InMemoryBlobStorage::DEFAULT_CAPACITY, clock)) {}
  BlobStorage& store() override { return store_; }
  void reopen() override {}

 private:
  InMemoryBlobStorage store_;
};

class EmbeddedHarness : public StoreHarness {
 public:
  explicit EmbeddedHarness(Clock clock) : clock_(std::move(clock)) { reopen(); }
  BlobStorage& store() override { return *store_; }
  void reopen() override {
    store_.reset();
    store_ = must(EmbeddedBlobStore::open_with_clock((dir_.path() / "blobs.mdb").string(), clock_));
  }

 private:
  TempDir dir_;
  Clock clock_;
  std::optional<EmbeddedBlobStore> store_;
};

class SqliteHarness : public StoreHarness {
 public:
  explicit SqliteHarness(Clock clock) : clock_(std::move(clock)), key_(primitives::random_secret(32)) { reopen(); }
  BlobStorage& store() override { return *store_; }
  void reopen() override {
    store_.reset();
    store_ = must(SqliteBlobStore::open((dir_.path() / "blobs.db").string(), &key_, clock_));
  }

 private:
  TempDir dir_;
  Clock clock_;
  util::SecretBytes key_;
  std::optional<SqliteBlobStore> store_;
};

inline const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

class PostgresHarness : public StoreHarness {
 public:
  explicit PostgresHarness(Clock clock) : clock_(std::move(clock)) {
    const char* conninfo = env("QOR_TEST_POSTGRES");
    if (!conninfo) return;
    // Each test gets its own schema, so tests running side by side never meet.
    schema_ = "qor_" + random_hex(8);
    admin_ = PQconnectdb(conninfo);
    if (PQstatus(admin_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(admin_));
    PQsetNoticeProcessor(admin_, [](void*, const char*) {}, nullptr);
    exec("CREATE SCHEMA " + schema_);
    conninfo_ = std::string(conninfo) + " options='-csearch_path=" + schema_ + "'";
    reopen();
  }
  ~PostgresHarness() override {
    store_.reset();
    if (admin_) {
      if (!schema_.empty()) PQclear(PQexec(admin_, ("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE").c_str()));
      PQfinish(admin_);
    }
  }
  std::string unavailable() const override {
    return admin_ ? "" : "QOR_TEST_POSTGRES is not set (scripts/test starts a PostgreSQL server and sets it)";
  }
  BlobStorage& store() override { return *store_; }
  void reopen() override {
    store_.reset();
    store_ = must(PostgresBlobStore::connect({conninfo_, 4, true}, clock_));
  }
  // Runs SQL in the test's schema, for setting up rows the store would never write.
  void exec(const std::string& sql) {
    std::string full = schema_.empty() ? sql : "SET search_path TO " + schema_ + "; " + sql;
    PGresult* r = PQexec(admin_, full.c_str());
    auto status = PQresultStatus(r);
    std::string err = PQresultErrorMessage(r);
    PQclear(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(err);
  }

 private:
  Clock clock_;
  PGconn* admin_ = nullptr;
  std::string schema_;
  std::string conninfo_;
  std::optional<PostgresBlobStore> store_;
};

class S3Harness : public StoreHarness {
 public:
  explicit S3Harness(Clock clock) : clock_(std::move(clock)) {
    const char* endpoint = env("QOR_TEST_S3");
    if (!endpoint) return;
    auto config = s3::Config::from_endpoint(endpoint, {"S3RVER", "S3RVER"});
    if (!config) throw std::runtime_error(config.error());
    client_ = std::make_shared<s3::Client>(*config);
    bucket_ = "qor-" + random_hex(8);
    if (auto r = client_->create_bucket(bucket_); !r) throw std::runtime_error(r.error().description);
    reopen();
  }
  std::string unavailable() const override {
    return client_ ? "" : "QOR_TEST_S3 is not set (scripts/test starts an S3 server and sets it)";
  }
  BlobStorage& store() override { return *store_; }
  void reopen() override {
    store_.reset();
    auto config = client_->config();
    client_ = std::make_shared<s3::Client>(config);
    store_.emplace(client_, bucket_, "relay", clock_);
  }
  s3::Client& client() { return *client_; }
  const std::string& bucket() const { return bucket_; }
  S3BlobStore& s3_store() { return *store_; }

 private:
  Clock clock_;
  std::shared_ptr<s3::Client> client_;
  std::string bucket_;
  std::optional<S3BlobStore> store_;
};


}  // namespace qor::transport::native::testing
