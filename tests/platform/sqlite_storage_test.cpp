// The encrypted SQLite store: locking, keying, salt handling, encryption at rest.
#include <sqlite3.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/sqlite_storage.h"
#include "test_util.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;
using testing::bv;
using testing::read_all;
using testing::ScratchDir;
using Keys = std::vector<std::string>;

const util::Bytes KEY(32, 0x42);

bool contains(const util::Bytes& hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(SqliteStorage, SecondOpenerIsRefusedUntilClose) {
  ScratchDir d;
  auto first = SqliteStorage::open(d.path(), KEY);
  ASSERT_TRUE(first);
  auto second = SqliteStorage::open(d.path(), KEY);
  ASSERT_FALSE(second);
  const std::string text = second.error().to_string();
  EXPECT_NE(text.find("database at " + d.path().string() + " is already open by another QOR instance (advisory lock held on " +
                      (d / "qor.db.lock").string() + "): "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" — close the existing SqliteStorage before opening a second handle"), std::string::npos);
  ASSERT_TRUE((*first)->store("k", bv("v")));
  (*first)->close();
  (*first)->close();
  auto third = SqliteStorage::open(d.path(), KEY);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(**(*third)->retrieve("k"), util::to_bytes("v"));
  EXPECT_TRUE((*first)->store("still", bv("usable")));  // the connection outlives the lock
}

TEST(SqliteStorage, WrongKeyOrPassphraseIsRefusedAndNothingIsOverwritten) {
  ScratchDir raw, pass;
  ASSERT_TRUE((*SqliteStorage::open(raw.path(), KEY))->store("k", bv("v")));
  ASSERT_TRUE((*SqliteStorage::with_passphrase(pass.path(), bv("right horse")))->store("k", bv("v")));
  for (const auto* d : {&raw, &pass}) {
    auto before = read_all(*d / "qor.db");
    auto salt_before = read_all(*d / "qor.salt");
    auto r = d == &raw ? SqliteStorage::open(d->path(), util::Bytes(32, 0x43))
                       : SqliteStorage::with_passphrase(d->path(), bv("wrong horse"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "storage error: failed to enable WAL mode: file is not a database");
    EXPECT_EQ(read_all(*d / "qor.db"), before);
    EXPECT_EQ(read_all(*d / "qor.salt"), salt_before);
  }
  auto again = SqliteStorage::with_passphrase(pass.path(), bv("right horse"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(**(*again)->retrieve("k"), util::to_bytes("v"));
}

TEST(SqliteStorage, BadKeyingInputIsRefused) {
  ScratchDir d;
  struct Case {
    std::function<Result<std::shared_ptr<SqliteStorage>>()> open;
    std::string text;
  } cases[] = {
      {[&] { return SqliteStorage::open(d.path(), util::Bytes(31, 1)); },
       "storage error: invalid database key: expected 32 bytes, got 31"},
      {[&] { return SqliteStorage::open(d.path(), util::Bytes()); },
       "storage error: invalid database key: expected 32 bytes, got 0"},
      {[&] { return SqliteStorage::with_passphrase(d.path(), bv("")); },
       "storage error: invalid passphrase: must not be empty"},
  };
  for (const auto& c : cases) {
    auto r = c.open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  EXPECT_TRUE(fs::is_empty(d.path()));
}

TEST(SqliteStorage, DatabaseFileHoldsNoPlaintext) {
  ScratchDir d;
  {
    auto s = *SqliteStorage::open(d.path(), KEY);
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(s->store("secret-key-name-" + std::to_string(i), bv("plaintext-marker-value-" + std::to_string(i))));
  }  // released: the WAL is checkpointed into qor.db
  for (auto name : {"qor.db", "qor.db-wal"}) {
    if (!fs::exists(d / name)) continue;
    auto bytes = read_all(d / name);
    EXPECT_FALSE(contains(bytes, "plaintext-marker")) << name;
    EXPECT_FALSE(contains(bytes, "secret-key-name")) << name;
    EXPECT_FALSE(contains(bytes, "SQLite format 3")) << name;
  }
}

TEST(SqliteStorage, CipherSettingsAreReadBackAfterKeying) {
  ScratchDir d;
  auto open_keyed = [&](const std::string& extra) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((d / "probe.db").c_str(), &db), SQLITE_OK);
    std::string sql = "PRAGMA key = \"x'" + std::string(64, 'a') + "'\";\nPRAGMA cipher_page_size = 4096;\n"
                      "PRAGMA kdf_iter = 256000;\nPRAGMA cipher_hmac_algorithm = HMAC_SHA512;\n"
                      "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;\n" + extra;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    return db;
  };
  sqlite3* good = open_keyed("");
  EXPECT_TRUE(sqlite_detail::check_cipher_settings(good));
  sqlite3_close(good);
  // A setting that did not take (or a build that ignores them) is caught.
  struct Case {
    std::string extra, text;
  } cases[] = {
      {"PRAGMA cipher_page_size = 1024;", "cipher_page_size reads back '1024', expected '4096'"},
      {"PRAGMA kdf_iter = 4000;", "kdf_iter reads back '4000', expected '256000'"},
      {"PRAGMA cipher_hmac_algorithm = HMAC_SHA1;", "cipher_hmac_algorithm reads back 'HMAC_SHA1', expected 'HMAC_SHA512'"},
      {"PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA1;",
       "cipher_kdf_algorithm reads back 'PBKDF2_HMAC_SHA1', expected 'PBKDF2_HMAC_SHA512'"},
  };
  for (const auto& c : cases) {
    sqlite3* db = open_keyed(c.extra);
    auto r = sqlite_detail::check_cipher_settings(db);
    ASSERT_FALSE(r) << c.extra;
    EXPECT_EQ(r.error().message(), "failed to set SQLCipher pragmas: " + c.text);
    sqlite3_close(db);
  }
}

TEST(SqliteStorage, PassphraseStoreLaysOutItsFiles) {
  ScratchDir d;
  auto dir = d / "nested" / "store";
  {
    auto s = SqliteStorage::with_passphrase(dir, bv("pass"));
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE((*s)->store("k", bv("v")));
  }
  EXPECT_TRUE(fs::exists(dir / "qor.db"));
  EXPECT_TRUE(fs::exists(dir / "qor.db.lock"));
  EXPECT_EQ(fs::file_size(dir / "qor.salt"), 16u);
  EXPECT_EQ(testing::mode_of(dir / "qor.salt"), 0600u);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The directories a store creates hold its database, lock and salt: no one
// but the owner may list or enter them, whatever the process's umask allows.
TEST(SqliteStorage, CreatedDirectoriesAreTheOwnersOnly) {
  ScratchDir d;
  const mode_t old = ::umask(022);
  auto raw = SqliteStorage::open(d / "raw" / "store", KEY);
  auto pass = SqliteStorage::with_passphrase(d / "pass" / "store", bv("pass"));
  ::umask(old);
  ASSERT_TRUE(raw) << raw.error();
  ASSERT_TRUE(pass) << pass.error();
  for (const auto* dir : {"raw", "raw/store", "pass", "pass/store"})
    EXPECT_EQ(testing::mode_of(d.path() / dir), 0700u) << dir;
}

TEST(SqliteStorage, DamagedOrMissingSaltIsRefused) {
  ScratchDir d;
  ASSERT_TRUE(SqliteStorage::with_passphrase(d.path(), bv("pass")));
  auto salt = d / "qor.salt";
  auto good = read_all(salt);

  fs::remove(salt);
  auto r = SqliteStorage::with_passphrase(d.path(), bv("pass"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "database exists at " + (d / "qor.db").string() + " but salt sidecar is missing at " +
                                     salt.string() +
                                     " — refusing to regenerate salt (would derive a different key and permanently "
                                     "brick the database)");
  EXPECT_FALSE(fs::exists(salt));

  testing::write_all(salt, util::Bytes(good.begin(), good.begin() + 15));
  r = SqliteStorage::with_passphrase(d.path(), bv("pass"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "salt file at " + salt.string() + " has invalid length: expected 16 bytes, got 15");

  fs::remove(salt);
  testing::write_all(d / "elsewhere", good);
  fs::create_symlink(d / "elsewhere", salt);
  r = SqliteStorage::with_passphrase(d.path(), bv("pass"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "salt file at " + salt.string() + " is a symlink — refusing to follow (fail closed)");
  EXPECT_TRUE(fs::is_symlink(salt));
}

TEST(SqliteStorage, RacingFirstOpenersAgreeOnOneSalt) {
  // Every opener derives its key from the salt that ends up on disk, so the
  // one that wins the lock can be reopened with the passphrase.
  for (int round = 0; round < 3; ++round) {
    ScratchDir d;
    std::vector<std::thread> threads;
    std::mutex mu;
    std::vector<std::shared_ptr<SqliteStorage>> opened;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] {
        auto s = SqliteStorage::with_passphrase(d.path(), bv("shared"));
        if (!s) return;
        std::lock_guard g(mu);
        ASSERT_TRUE((*s)->store("writer", bv(std::to_string(i))));
        opened.push_back(*s);
      });
    for (auto& t : threads) t.join();
    ASSERT_GE(opened.size(), 1u);
    opened.clear();
    auto again = SqliteStorage::with_passphrase(d.path(), bv("shared"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE((*again)->retrieve("writer")->has_value());
  }
}

TEST(SqliteStorage, OversizedValueIsRefusedAndTheOldValueStays) {
  ScratchDir d;
  auto s = *SqliteStorage::open(d.path(), KEY);
  ASSERT_TRUE(s->store("k", bv("old")));
  // Past SQLite's one-gigabyte blob limit; the pages are never touched.
  std::size_t n = 1'000'000'001;
  void* p = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto r = s->store("k", util::ByteView(static_cast<const std::uint8_t*>(p), n));
  ::munmap(p, n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "storage error: store failed: string or blob too big");
  EXPECT_EQ(**s->retrieve("k"), util::to_bytes("old"));
}

TEST(SqliteStorage, PrefixSuccessor) {
  struct Case {
    std::string prefix;
    std::optional<std::string> succ;
  } cases[] = {
      {"", std::nullopt},         {"context/ab", "context/ac"}, {"a\x7f", "a\x80"},
      {"a\xff", "b"},             {"a\xff\xff", "b"},            {"\xff\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite_detail::prefix_successor(c.prefix), c.succ) << c.prefix;
}

}  // namespace
}  // namespace qor::platform
