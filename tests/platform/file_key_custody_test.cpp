// The key file: format, damaged files, wrong passphrases, stable handles and
// several writers at once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/file_key_custody.h"
#include "platform/kdf.h"
#include "primitives/primitives.h"
#include "test_util.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;
using testing::bv;
using testing::read_all;
using testing::ScratchDir;

constexpr std::size_t HEADER = 49;  // version 2
constexpr std::size_t ENTRY = 61;
const std::string WRONG = "custody error: decryption failed (wrong passphrase?)";

// A version 1 file as older releases wrote it: no verifier, entries sealed
// without associated data. `secrets` of 32 bytes, type byte 1 or 2 each (0:
// a blanked entry).
util::Bytes version1_file(std::string_view passphrase, const std::vector<std::pair<std::uint8_t, util::Bytes>>& entries) {
  util::Bytes salt(16, 0x33);
  auto key = *derive_argon2id_key(bv(passphrase), salt);
  util::Bytes out{1};
  out.insert(out.end(), salt.begin(), salt.end());
  const auto n = static_cast<std::uint32_t>(entries.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  for (const auto& [type, secret] : entries) {
    if (type == 0) {
      out.insert(out.end(), ENTRY, 0);
      continue;
    }
    util::Bytes nonce = primitives::random_bytes(12);
    auto ct = *primitives::aes_gcm_seal(key.view(), nonce, {}, secret);
    out.push_back(type);
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), ct.begin(), ct.end());
  }
  return out;
}

TEST(FileKeyCustody, NewFileIsAVerifiedHeaderReadableOnlyByItsOwner) {
  ScratchDir d;
  auto path = d / "keys.qor";
  ASSERT_TRUE(FileKeyCustody::open(path, bv("pw")));
  auto bytes = read_all(path);
  ASSERT_EQ(bytes.size(), HEADER);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(util::Bytes(bytes.begin() + 17, bytes.begin() + 21), util::Bytes(4, 0));
  EXPECT_NE(util::Bytes(bytes.begin() + 21, bytes.end()), util::Bytes(28, 0));  // nonce and tag of the verifier
  EXPECT_EQ(testing::mode_of(path), 0600u);
}

// With no live key in the file, a wrong passphrase used to open it, append a
// key under the wrong file key and so lock the right passphrase out.
TEST(FileKeyCustody, WrongPassphraseCannotTakeOverAFileWithoutLiveKeys) {
  struct Case {
    const char* name;
    int keys_made_then_destroyed;
  } cases[] = {{"fresh file", 0}, {"every key destroyed", 2}};
  for (const auto& c : cases) {
    ScratchDir d;
    auto path = d / "keys.qor";
    {
      auto right = *FileKeyCustody::open(path, bv("right"));
      for (int i = 0; i < c.keys_made_then_destroyed; ++i) {
        auto h = *right->generate_keypair(KeyType::Ed25519);
        ASSERT_TRUE(right->destroy_key(h)) << c.name;
      }
    }
    auto before = read_all(path);
    auto wrong = FileKeyCustody::open(path, bv("wrong"));
    ASSERT_FALSE(wrong) << c.name;
    EXPECT_EQ(wrong.error().to_string(), WRONG) << c.name;
    EXPECT_EQ(read_all(path), before) << c.name;
    auto right = *FileKeyCustody::open(path, bv("right"));
    auto h = right->generate_keypair(KeyType::Ed25519);
    ASSERT_TRUE(h) << c.name << ": " << h.error();
    EXPECT_TRUE(right->sign(*h, bv("m"))) << c.name;
  }
}

// In version 2 every entry is bound to its type byte and position: moving an
// entry or retyping it makes it unreadable instead of handing its secret out
// under another handle or as another kind of key.
TEST(FileKeyCustody, EntriesAreBoundToTheirTypeAndPosition) {
  ScratchDir d;
  auto path = d / "keys.qor";
  util::Bytes good;
  {
    auto c = *FileKeyCustody::open(path, bv("pw"));
    ASSERT_EQ(*c->generate_keypair(KeyType::Ed25519), KeyHandle{1});
    ASSERT_EQ(*c->generate_keypair(KeyType::X25519), KeyHandle{2});
    ASSERT_EQ(*c->generate_keypair(KeyType::Ed25519), KeyHandle{3});
    good = read_all(path);
  }
  auto entry = [](std::size_t i) { return static_cast<std::ptrdiff_t>(HEADER + ENTRY * i); };
  struct Case {
    const char* name;
    std::function<void(util::Bytes&)> tamper;
    KeyHandle handle;
  } cases[] = {
      {"Ed25519 entries swapped",
       [&](util::Bytes& b) { std::swap_ranges(b.begin() + entry(0), b.begin() + entry(1), b.begin() + entry(2)); },
       KeyHandle{1}},
      {"X25519 entry retyped as Ed25519", [&](util::Bytes& b) { b[entry(1)] = 1; }, KeyHandle{2}},
  };
  for (const auto& c : cases) {
    util::Bytes b = good;
    c.tamper(b);
    testing::write_all(path, b);
    auto custody = *FileKeyCustody::open(path, bv("pw"));
    auto sig = custody->sign(c.handle, bv("m"));
    ASSERT_FALSE(sig) << c.name;
    EXPECT_EQ(sig.error().to_string(), WRONG) << c.name;
    EXPECT_FALSE(custody->public_key(c.handle)) << c.name;
  }
}

// Files written before the verifier keep working; their first write gives
// them a verifier and re-binds every entry in place.
TEST(FileKeyCustody, Version1FilesAreReadAndUpgradedOnWrite) {
  ScratchDir d;
  auto path = d / "keys.qor";
  util::Bytes seed(32, 7), x(32, 9);
  auto pk = primitives::ed25519_from_seed(seed)->public_key;
  testing::write_all(path, version1_file("pw", {{1, seed}, {0, {}}, {2, x}}));
  {
    auto c = *FileKeyCustody::open(path, bv("pw"));
    auto read = *c->public_key(KeyHandle{1});
    EXPECT_TRUE(std::equal(read.begin(), read.end(), pk.begin()));
    EXPECT_EQ(c->public_key(KeyHandle{2}).error(), PlatformError::key_not_found());
    auto x_pub = *c->public_key(KeyHandle{3});
    EXPECT_EQ(*c->generate_keypair(KeyType::Ed25519), KeyHandle{4});
    auto bytes = read_all(path);
    ASSERT_EQ(bytes.size(), HEADER + 4 * ENTRY);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(util::Bytes(bytes.begin() + HEADER + ENTRY, bytes.begin() + HEADER + 2 * ENTRY), util::Bytes(ENTRY, 0));
    EXPECT_EQ(*c->public_key(KeyHandle{3}), x_pub);
  }
  auto c = *FileKeyCustody::open(path, bv("pw"));
  auto read = *c->public_key(KeyHandle{1});
  EXPECT_TRUE(std::equal(read.begin(), read.end(), pk.begin()));
  EXPECT_TRUE(c->sign(KeyHandle{4}, bv("m")));
  EXPECT_EQ(FileKeyCustody::open(path, bv("wrong")).error().to_string(), WRONG);
}

TEST(FileKeyCustody, KeysAndHandlesSurviveReopenAndDestroy) {
  ScratchDir d;
  auto path = d / "keys.qor";
  std::vector<PublicKey> pks;
  {
    auto c = *FileKeyCustody::open(path, bv("pw"));
    for (int i = 0; i < 3; ++i) {
      auto h = *c->generate_keypair(i == 1 ? KeyType::X25519 : KeyType::Ed25519);
      EXPECT_EQ(h, KeyHandle{static_cast<std::uint64_t>(i + 1)});
      pks.push_back(*c->public_key(h));
    }
    EXPECT_EQ(fs::file_size(path), HEADER + 3 * ENTRY);
    ASSERT_TRUE(c->destroy_key(KeyHandle{2}));
  }
  auto bytes = read_all(path);
  // The destroyed entry is blanked, not removed: later handles keep their keys.
  EXPECT_EQ(util::Bytes(bytes.begin() + HEADER + ENTRY, bytes.begin() + HEADER + 2 * ENTRY), util::Bytes(ENTRY, 0));
  auto c = *FileKeyCustody::open(path, bv("pw"));
  EXPECT_EQ(*c->public_key(KeyHandle{1}), pks[0]);
  EXPECT_EQ(c->public_key(KeyHandle{2}).error(), PlatformError::key_not_found());
  EXPECT_EQ(*c->public_key(KeyHandle{3}), pks[2]);
  EXPECT_EQ(*c->generate_keypair(KeyType::Ed25519), KeyHandle{4});
  auto seed = *c->export_ed25519_signing_key(KeyHandle{3});
  auto kp = *primitives::ed25519_from_seed(seed.view());
  EXPECT_TRUE(std::equal(pks[2].begin(), pks[2].end(), kp.public_key.begin()));
}

TEST(FileKeyCustody, WrongPassphraseReadsNothingAndWritesNothing) {
  ScratchDir d;
  auto path = d / "keys.qor";
  auto seed = primitives::random_secret(32);
  {
    auto c = *FileKeyCustody::open(path, bv("right"));
    ASSERT_TRUE(c->generate_keypair(KeyType::Ed25519));
  }
  auto before = read_all(path);
  auto refused = FileKeyCustody::open(path, bv("wrong"));  // the verifier tells at once
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), WRONG);
  // A version 1 file has no verifier: the first decryption tells.
  testing::write_all(path, version1_file("right", {{1, util::Bytes(32, 5)}}));
  before = read_all(path);
  auto c = FileKeyCustody::open(path, bv("wrong"));
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->public_key(KeyHandle{1}).error().to_string(), WRONG);
  EXPECT_EQ((*c)->sign(KeyHandle{1}, bv("m")).error().to_string(), WRONG);
  EXPECT_EQ((*c)->generate_keypair(KeyType::Ed25519).error().to_string(), WRONG);
  EXPECT_EQ((*c)->destroy_key(KeyHandle{1}).error().to_string(), WRONG);
  EXPECT_EQ((*c)->import_ed25519_signing_key(seed).error().to_string(),
            "custody error: import dedup scan: failed to decrypt entry 0 (handle 1) — file may be corrupted: " + WRONG);
  EXPECT_EQ(read_all(path), before);
}

TEST(FileKeyCustody, DamagedFilesAreRefusedAndLeftAlone) {
  ScratchDir d;
  auto path = d / "keys.qor";
  util::Bytes good;
  {
    auto c = *FileKeyCustody::open(path, bv("pw"));
    ASSERT_TRUE(c->generate_keypair(KeyType::Ed25519));
    good = read_all(path);
  }
  auto with = [&](std::function<void(util::Bytes&)> f) {
    util::Bytes b = good;
    f(b);
    return b;
  };
  struct Case {
    std::string name;
    util::Bytes bytes;
    std::string text;
  } cases[] = {
      {"20 bytes", util::Bytes(good.begin(), good.begin() + 20), "key file too short for header"},
      {"empty", {}, "key file too short for header"},
      {"version 2 header cut to 48 bytes", util::Bytes(good.begin(), good.begin() + 48), "key file too short for header"},
      {"version 3", with([](auto& b) { b[0] = 3; }), "unsupported key file version: 0x03"},
      {"version 0", with([](auto& b) { b[0] = 0; }), "unsupported key file version: 0x00"},
      {"count 2 of 1", with([](auto& b) { b[17] = 2; }), "key file truncated: expected 171 bytes, got 110"},
      {"count 2^32-1", with([](auto& b) { std::fill(b.begin() + 17, b.begin() + 21, 0xFF); }),
       "key file truncated: expected 261993005044 bytes, got 110"},
      {"type 3", with([](auto& b) { b[HEADER] = 3; }), "unknown key type byte: 0x03"},
      {"verifier flipped", with([](auto& b) { b[40] ^= 1; }), "decryption failed (wrong passphrase?)"},
  };
  for (const auto& c : cases) {
    testing::write_all(path, c.bytes);
    auto r = FileKeyCustody::open(path, bv("pw"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), PlatformError::custody(c.text)) << c.name;
    EXPECT_EQ(read_all(path), c.bytes) << c.name;
  }
  // A flipped ciphertext byte opens but fails authentication on use.
  testing::write_all(path, with([](auto& b) { b[HEADER + 30] ^= 1; }));
  auto c = *FileKeyCustody::open(path, bv("pw"));
  EXPECT_EQ(c->sign(KeyHandle{1}, bv("m")).error(), PlatformError::custody("decryption failed (wrong passphrase?)"));
}

TEST(FileKeyCustody, OnlyAMissingFileIsCreated) {
  ScratchDir d;
  // A path whose metadata cannot be read must not be replaced by an empty key file.
  fs::create_symlink(d / "loop", d / "loop");
  testing::write_all(d / "plain", util::to_bytes("x"));
  for (auto path : {d / "loop", d / "plain" / "keys.qor"}) {
    auto r = FileKeyCustody::open(path, bv("pw"));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message().rfind("failed to inspect key file at " + path.string() + ": ", 0), 0u)
        << r.error();
  }
  EXPECT_TRUE(fs::is_symlink(d / "loop"));
  auto r = FileKeyCustody::open(d / "missing-dir" / "keys.qor", bv("pw"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PlatformError::Kind::CustodyError);
  auto empty = FileKeyCustody::open(d / "k", bv(""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "custody error: invalid passphrase: must not be empty");
  EXPECT_FALSE(fs::exists(d / "k"));
}

TEST(FileKeyCustody, ProcessesGeneratingAtOnceLoseNothing) {
  ScratchDir d;
  auto path = d / "keys.qor";
  constexpr int PROCS = 3, KEYS = 4;
  ASSERT_TRUE(FileKeyCustody::open(path, bv("pw")));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<pid_t> kids;
  for (int p = 0; p < PROCS; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      auto c = FileKeyCustody::open(path, bv("pw"));
      if (!c) ::_exit(2);
      for (int k = 0; k < KEYS; ++k) {
        auto h = (*c)->generate_keypair(KeyType::Ed25519);
        if (!h) ::_exit(3);
        auto pk = (*c)->public_key(*h);
        if (!pk) ::_exit(4);
        std::uint8_t rec[40];
        std::memcpy(rec, &h->value, 8);
        std::memcpy(rec + 8, pk->data(), 32);
        if (::write(fds[1], rec, sizeof rec) != sizeof rec) ::_exit(5);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  ::close(fds[1]);
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto c = *FileKeyCustody::open(path, bv("pw"));
  std::set<std::uint64_t> handles;
  std::uint8_t rec[40];
  while (::read(fds[0], rec, sizeof rec) == sizeof rec) {
    KeyHandle h;
    std::memcpy(&h.value, rec, 8);
    PublicKey pk;
    std::memcpy(pk.data(), rec + 8, 32);
    EXPECT_EQ(*c->public_key(h), pk) << h;  // every writer's handle names its own key
    handles.insert(h.value);
  }
  ::close(fds[0]);
  EXPECT_EQ(handles.size(), static_cast<std::size_t>(PROCS * KEYS));
  EXPECT_EQ(fs::file_size(path), HEADER + ENTRY * PROCS * KEYS);
}

}  // namespace
}  // namespace qor::platform
