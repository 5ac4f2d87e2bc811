#include "platform/sqlite_storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bytes/hex.h"
#include "platform/fs_util.h"
#include "platform/kdf.h"
#include "primitives/primitives.h"

namespace qor::platform {

namespace fs = std::filesystem;
using util::ByteView;
using util::Bytes;

namespace {

constexpr std::size_t RAW_KEY_LEN = 32;
constexpr std::size_t STORAGE_SALT_LEN = 16;
constexpr const char* DB_FILE = "qor.db";
constexpr const char* LOCK_FILE = "qor.db.lock";
constexpr const char* SALT_FILE = "qor.salt";

enum Slot { INSERT, SELECT_VALUE, DELETE, EXISTS, LIST_ALL, LIST_RANGE, LIST_FROM, DELETE_ALL, DELETE_RANGE, DELETE_FROM };

struct CipherSetting {
  const char* pragma;
  const char* expected;
};
constexpr CipherSetting CIPHER_SETTINGS[] = {
    {"cipher_page_size", "4096"},
    {"kdf_iter", "256000"},
    {"cipher_hmac_algorithm", "HMAC_SHA512"},
    {"cipher_kdf_algorithm", "PBKDF2_HMAC_SHA512"},
};

std::optional<std::string> scalar_text(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  std::optional<std::string> out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    if (t) out = std::string(reinterpret_cast<const char*>(t));
  }
  sqlite3_finalize(st);
  return out;
}

void bind_text(sqlite3_stmt* st, int i, std::string_view s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Resets a cached statement whatever path leaves the operation.
struct StmtGuard {
  sqlite3_stmt* st;
  ~StmtGuard() {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

bool stat_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

Result<Bytes> read_salt(const fs::path& salt_path) {
  struct stat st;
  if (::lstat(salt_path.c_str(), &st) != 0)
    return storage_error("failed to stat salt file at " + salt_path.string() + ": " + fsutil::errno_text(errno));
  if (S_ISLNK(st.st_mode))
    return storage_error("salt file at " + salt_path.string() + " is a symlink — refusing to follow (fail closed)");
  auto bytes = fsutil::read_file(salt_path);
  if (!bytes)
    return storage_error("failed to read salt file at " + salt_path.string() + ": " + fsutil::errno_text(bytes.error()));
  if (bytes->size() != STORAGE_SALT_LEN)
    return storage_error("salt file at " + salt_path.string() + " has invalid length: expected 16 bytes, got " +
                         std::to_string(bytes->size()));
  return *bytes;
}

Result<void> refuse_missing_salt(const fs::path& db_path, const fs::path& salt_path) {
  if (stat_exists(db_path) && !stat_exists(salt_path))
    return storage_error("database exists at " + db_path.string() + " but salt sidecar is missing at " +
                         salt_path.string() +
                         " — refusing to regenerate salt (would derive a different key and permanently brick the "
                         "database)");
  return {};
}

Result<Bytes> load_or_init_salt(const fs::path& db_path, const fs::path& salt_path) {
  if (auto r = refuse_missing_salt(db_path, salt_path); !r) return tl::unexpected(r.error());
  struct stat st;
  if (::lstat(salt_path.c_str(), &st) == 0 || errno != ENOENT) return read_salt(salt_path);

  Bytes salt = primitives::random_bytes(STORAGE_SALT_LEN);
  fs::path dir = salt_path.parent_path();
  if (salt_path.empty() || !salt_path.has_filename())
    return storage_error("salt path " + salt_path.string() + " has no parent directory");
  fs::path tmp = dir / ("qor.salt." + fsutil::random_hex128() + ".tmp");
  if (auto w = fsutil::write_new_file(tmp, salt, 0600); !w) {
    switch (w.error().step) {
      case fsutil::WriteFailure::Step::Create:
        return storage_error("failed to create temp salt file at " + tmp.string() + ": " + w.error().cause);
      case fsutil::WriteFailure::Step::Write:
        return storage_error("failed to write temp salt file: " + w.error().cause);
      case fsutil::WriteFailure::Step::Sync:
        return storage_error("failed to sync temp salt file: " + w.error().cause);
    }
  }
  // link() never replaces: a second opener racing us keeps the salt that was
  // installed first (and with it the key the database was created under).
  int rc = ::link(tmp.c_str(), salt_path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && err != EEXIST) return storage_error("failed to rename temp salt file: " + fsutil::errno_text(err));
  fsutil::sync_dir(dir);
  if (rc != 0) return read_salt(salt_path);
  return salt;
}

}  // namespace

namespace sqlite_detail {

std::optional<std::string> prefix_successor(std::string_view prefix) {
  std::string s(prefix);
  while (!s.empty() && static_cast<unsigned char>(s.back()) == 0xFF) s.pop_back();
  if (s.empty()) return std::nullopt;
  s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
  // SQLite compares text with memcmp, so the bound need not be valid UTF-8.
  return s;
}

Result<void> check_cipher_settings(sqlite3* db) {
  for (const auto& c : CIPHER_SETTINGS) {
    auto v = scalar_text(db, std::string("PRAGMA ") + c.pragma + ";");
    if (!v || *v != c.expected)
      return storage_error(std::string("failed to set SQLCipher pragmas: ") + c.pragma + " reads back " +
                           (v ? "'" + *v + "'" : std::string("nothing")) + ", expected '" + c.expected + "'");
  }
  return {};
}

}  // namespace sqlite_detail

Result<std::shared_ptr<SqliteStorage>> SqliteStorage::open(const fs::path& dir, ByteView key) {
  if (key.size() != RAW_KEY_LEN)
    return storage_error("invalid database key: expected 32 bytes, got " + std::to_string(key.size()));
  if (auto r = fsutil::create_dirs(dir, 0700); !r) return storage_error("failed to create directory: " + r.error());

  fs::path lock_path = dir / LOCK_FILE;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0)
    return storage_error("failed to open lock file at " + lock_path.string() + ": " + fsutil::errno_text(errno));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    return storage_error("database at " + dir.string() + " is already open by another QOR instance (advisory lock held on " +
                         lock_path.string() + "): " + fsutil::errno_text(err) +
                         " — close the existing SqliteStorage before opening a second handle");
  }

  std::shared_ptr<SqliteStorage> s(new SqliteStorage());
  s->lock_fd_ = lock_fd;  // the destructor closes both on any failure below
  fs::path db_path = dir / DB_FILE;
  int rc = sqlite3_open_v2(db_path.c_str(), &s->db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK)
    return storage_error("failed to open database: " + std::string(s->db_ ? sqlite3_errmsg(s->db_) : sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(s->db_, 1);
  sqlite3_busy_timeout(s->db_, 5000);

  {
    std::string hex = util::hex_encode(key);
    std::string batch = "PRAGMA key = \"x'" + hex +
                        "'\";\nPRAGMA cipher_page_size = 4096;\nPRAGMA kdf_iter = 256000;\n"
                        "PRAGMA cipher_hmac_algorithm = HMAC_SHA512;\nPRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;";
    rc = sqlite3_exec(s->db_, batch.c_str(), nullptr, nullptr, nullptr);
    util::secure_wipe(hex.data(), hex.size());
    util::secure_wipe(batch.data(), batch.size());
    if (rc != SQLITE_OK) return storage_error("failed to set SQLCipher pragmas: " + s->errmsg());
  }
  // A build without the cipher ignores unknown pragmas silently; read them back.
  if (auto r = sqlite_detail::check_cipher_settings(s->db_); !r) return tl::unexpected(r.error());

  // The first statement that reads the file: a wrong key fails here.
  auto mode = scalar_text(s->db_, "PRAGMA journal_mode = WAL;");
  if (!mode) return storage_error("failed to enable WAL mode: " + s->errmsg());
  if (*mode != "wal") return storage_error("failed to enable WAL mode: journal mode is " + *mode);

  rc = sqlite3_exec(s->db_, "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;",
                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return storage_error("failed to create schema: " + s->errmsg());
  return s;
}

Result<std::shared_ptr<SqliteStorage>> SqliteStorage::with_passphrase(const fs::path& dir, ByteView passphrase) {
  if (passphrase.empty()) return storage_error("invalid passphrase: must not be empty");
  fs::path db_path = dir / DB_FILE;
  fs::path salt_path = dir / SALT_FILE;
  if (auto r = refuse_missing_salt(db_path, salt_path); !r) return tl::unexpected(r.error());
  if (auto r = fsutil::create_dirs(dir, 0700); !r) return storage_error("failed to create directory: " + r.error());
  auto salt = load_or_init_salt(db_path, salt_path);
  if (!salt) return tl::unexpected(salt.error());
  auto key = derive_argon2id_key(passphrase, *salt);
  if (!key) return tl::unexpected(key.error());
  return open(dir, key->view());
}

SqliteStorage::~SqliteStorage() {
  for (auto*& st : stmts_) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  if (db_) sqlite3_close_v2(db_);
  close();
}

void SqliteStorage::close() {
  std::lock_guard g(lock_mu_);
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

std::string SqliteStorage::errmsg() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

Result<sqlite3_stmt*> SqliteStorage::prepared(int slot, const char* sql) {
  if (!stmts_[slot]) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmts_[slot], nullptr) != SQLITE_OK) {
      stmts_[slot] = nullptr;
      return storage_error("prepare failed: " + errmsg());
    }
  }
  return stmts_[slot];
}

Result<void> SqliteStorage::store(std::string_view key, ByteView value) {
  if (auto r = check_key(key); !r) return r;
  std::lock_guard g(conn_mu_);
  auto st = prepared(INSERT, "INSERT OR REPLACE INTO kv (key, value) VALUES (?1, ?2)");
  if (!st) return storage_error("store failed: " + st.error().message());
  StmtGuard guard{*st};
  bind_text(*st, 1, key);
  int rc = sqlite3_bind_blob64(*st, 2, value.empty() ? "" : static_cast<const void*>(value.data()), value.size(),
                               SQLITE_STATIC);
  if (rc != SQLITE_OK) return storage_error("store failed: " + std::string(sqlite3_errstr(rc)));
  if (sqlite3_step(*st) != SQLITE_DONE) return storage_error("store failed: " + errmsg());
  return {};
}

Result<std::optional<Bytes>> SqliteStorage::retrieve(std::string_view key) {
  if (auto r = check_key(key); !r) return tl::unexpected(r.error());
  std::lock_guard g(conn_mu_);
  auto st = prepared(SELECT_VALUE, "SELECT value FROM kv WHERE key = ?1");
  if (!st) return tl::unexpected(st.error());
  StmtGuard guard{*st};
  bind_text(*st, 1, key);
  int rc = sqlite3_step(*st);
  if (rc == SQLITE_DONE) return std::optional<Bytes>();
  if (rc != SQLITE_ROW) return storage_error("retrieve failed: " + errmsg());
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(*st, 0));
  int n = sqlite3_column_bytes(*st, 0);
  return std::optional<Bytes>(Bytes(p, p + n));
}

Result<bool> SqliteStorage::exists(std::string_view key) {
  if (auto r = check_key(key); !r) return tl::unexpected(r.error());
  std::lock_guard g(conn_mu_);
  auto st = prepared(EXISTS, "SELECT 1 FROM kv WHERE key = ?1");
  if (!st) return tl::unexpected(st.error());
  StmtGuard guard{*st};
  bind_text(*st, 1, key);
  int rc = sqlite3_step(*st);
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) return storage_error("retrieve failed: " + errmsg());
  return true;
}

Result<void> SqliteStorage::delete_key(std::string_view key) {
  if (auto r = check_key(key); !r) return r;
  std::lock_guard g(conn_mu_);
  auto st = prepared(DELETE, "DELETE FROM kv WHERE key = ?1");
  if (!st) return storage_error("delete failed: " + st.error().message());
  StmtGuard guard{*st};
  bind_text(*st, 1, key);
  if (sqlite3_step(*st) != SQLITE_DONE) return storage_error("delete failed: " + errmsg());
  return {};
}

Result<std::vector<std::string>> SqliteStorage::list_keys(std::string_view prefix) {
  std::lock_guard g(conn_mu_);
  auto succ = sqlite_detail::prefix_successor(prefix);
  Result<sqlite3_stmt*> st = prefix.empty() ? prepared(LIST_ALL, "SELECT key FROM kv ORDER BY key")
                             : succ ? prepared(LIST_RANGE, "SELECT key FROM kv WHERE key >= ?1 AND key < ?2 ORDER BY key")
                                    : prepared(LIST_FROM, "SELECT key FROM kv WHERE key >= ?1 ORDER BY key");
  if (!st) return tl::unexpected(st.error());
  StmtGuard guard{*st};
  if (!prefix.empty()) bind_text(*st, 1, prefix);
  if (succ) bind_text(*st, 2, *succ);
  std::vector<std::string> keys;
  for (;;) {
    int rc = sqlite3_step(*st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW)
      return storage_error((keys.empty() ? "list_keys failed: " : "list_keys row failed: ") + errmsg());
    if (sqlite3_column_type(*st, 0) != SQLITE_TEXT) return storage_error("list_keys row failed: key is not text");
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(*st, 0));
    std::string k(t, static_cast<std::size_t>(sqlite3_column_bytes(*st, 0)));
    // Without a successor the range is open above: stop at the first key past the prefix.
    if (!succ && !starts_with_bytes(k, prefix)) break;
    keys.push_back(std::move(k));
  }
  return keys;
}

Result<std::uint64_t> SqliteStorage::delete_prefix(std::string_view prefix) {
  std::lock_guard g(conn_mu_);
  auto succ = sqlite_detail::prefix_successor(prefix);
  Result<sqlite3_stmt*> st =
      prefix.empty() ? prepared(DELETE_ALL, "DELETE FROM kv WHERE key >= ?1")
      : succ         ? prepared(DELETE_RANGE, "DELETE FROM kv WHERE key >= ?1 AND key < ?2")
                     : prepared(DELETE_FROM,
                                "DELETE FROM kv WHERE key >= ?1 AND substr(CAST(key AS BLOB), 1, ?2) = CAST(?1 AS BLOB)");
  if (!st) return storage_error("delete_prefix failed: " + st.error().message());
  StmtGuard guard{*st};
  bind_text(*st, 1, prefix);
  if (succ) bind_text(*st, 2, *succ);
  else if (!prefix.empty()) sqlite3_bind_int64(*st, 2, static_cast<sqlite3_int64>(prefix.size()));
  if (sqlite3_step(*st) != SQLITE_DONE) return storage_error("delete_prefix failed: " + errmsg());
  return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

}  // namespace qor::platform
