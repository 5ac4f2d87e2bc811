// The project's SQLCipher build: keyed with a raw key, it encrypts the file.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
  ~Db() { sqlite3_close(db); }
  int exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      auto* t = sqlite3_column_text(st, 0);
      if (t) out = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(st);
    return out;
  }
};

const char* kKey = "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\"";

TEST(SqlCipher, RawKeyRoundTripAndNoPlaintextOnDisk) {
  auto dir = std::filesystem::temp_directory_path() / ("qor-sqlcipher-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto path = (dir / "smoke.db").string();
  {
    Db d(path);
    ASSERT_EQ(d.exec(kKey), SQLITE_OK);
    EXPECT_EQ(d.scalar("PRAGMA cipher_version").substr(0, 2), "4.");
    ASSERT_EQ(d.exec("CREATE TABLE kv(k TEXT PRIMARY KEY, v TEXT)"), SQLITE_OK);
    ASSERT_EQ(d.exec("INSERT INTO kv VALUES('greeting', 'plaintext-marker-7f3a')"), SQLITE_OK);
  }
  {
    Db d(path);
    ASSERT_EQ(d.exec(kKey), SQLITE_OK);
    EXPECT_EQ(d.scalar("SELECT v FROM kv WHERE k='greeting'"), "plaintext-marker-7f3a");
  }
  {
    Db d(path);  // a wrong key cannot read the schema
    ASSERT_EQ(d.exec("PRAGMA key = \"x'ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\""),
              SQLITE_OK);
    EXPECT_NE(d.exec("SELECT count(*) FROM sqlite_master"), SQLITE_OK);
  }
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  EXPECT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.find("plaintext-marker"), std::string::npos);
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
