#pragma once
// One SQLCipher database per directory ("qor.db"), guarded by an exclusive
// advisory lock on "qor.db.lock"; passphrase stores keep their Argon2id salt
// in "qor.salt".
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/storage.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qor::platform {

class SqliteStorage final : public Storage {
 public:
  // Opens or creates the store with a raw 32-byte key.
  static Result<std::shared_ptr<SqliteStorage>> open(const std::filesystem::path& dir, util::ByteView key);
  // Loads or creates the salt, derives the key with Argon2id and opens.
  static Result<std::shared_ptr<SqliteStorage>> with_passphrase(const std::filesystem::path& dir,
                                                                util::ByteView passphrase);
  ~SqliteStorage() override;
  SqliteStorage(const SqliteStorage&) = delete;
  SqliteStorage& operator=(const SqliteStorage&) = delete;

  // Gives up the advisory lock; the connection stays usable. Idempotent.
  void close();

  Result<void> store(std::string_view key, util::ByteView value) override;
  Result<std::optional<util::Bytes>> retrieve(std::string_view key) override;
  Result<void> delete_key(std::string_view key) override;
  Result<bool> exists(std::string_view key) override;
  Result<std::vector<std::string>> list_keys(std::string_view prefix) override;
  Result<std::uint64_t> delete_prefix(std::string_view prefix) override;

 private:
  SqliteStorage() = default;
  Result<sqlite3_stmt*> prepared(int slot, const char* sql);
  std::string errmsg() const;

  std::mutex lock_mu_;
  int lock_fd_ = -1;
  mutable std::mutex conn_mu_;
  sqlite3* db_ = nullptr;
  static constexpr int STATEMENTS = 10;
  sqlite3_stmt* stmts_[STATEMENTS] = {};
};

namespace sqlite_detail {
// The exclusive upper bound of the keys that start with `prefix`, if any.
std::optional<std::string> prefix_successor(std::string_view prefix);
// Reads the cipher settings back from a keyed connection; an error names the
// first one that is not in force (a build without SQLCipher has none).
Result<void> check_cipher_settings(sqlite3* db);
}  // namespace sqlite_detail

}  // namespace qor::platform
