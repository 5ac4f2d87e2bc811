// The key file: format, damaged files, wrong passphrases, stable handles and
// several writers at once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/file_key_custody.h"
#include "primitives/primitives.h"
#include "test_util.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;
using testing::bv;
using testing::read_all;
using testing::ScratchDir;

TEST(FileKeyCustody, NewFileIsAnEmptyHeaderReadableOnlyByItsOwner) {
  ScratchDir d;
  auto path = d / "keys.qor";
  ASSERT_TRUE(FileKeyCustody::open(path, bv("pw")));
  auto bytes = read_all(path);
  ASSERT_EQ(bytes.size(), 21u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(util::Bytes(bytes.begin() + 17, bytes.end()), util::Bytes(4, 0));
  EXPECT_EQ(testing::mode_of(path), 0600u);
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
    EXPECT_EQ(fs::file_size(path), 21u + 3 * 61);
    ASSERT_TRUE(c->destroy_key(KeyHandle{2}));
  }
  auto bytes = read_all(path);
  // The destroyed entry is blanked, not removed: later handles keep their keys.
  EXPECT_EQ(util::Bytes(bytes.begin() + 21 + 61, bytes.begin() + 21 + 122), util::Bytes(61, 0));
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
  auto c = FileKeyCustody::open(path, bv("wrong"));
  ASSERT_TRUE(c);  // the file has no verifier; the first decryption tells
  const std::string text = "custody error: decryption failed (wrong passphrase?)";
  EXPECT_EQ((*c)->public_key(KeyHandle{1}).error().to_string(), text);
  EXPECT_EQ((*c)->sign(KeyHandle{1}, bv("m")).error().to_string(), text);
  EXPECT_EQ((*c)->generate_keypair(KeyType::Ed25519).error().to_string(), text);
  EXPECT_EQ((*c)->destroy_key(KeyHandle{1}).error().to_string(), text);
  EXPECT_EQ((*c)->import_ed25519_signing_key(seed).error().to_string(),
            "custody error: import dedup scan: failed to decrypt entry 0 (handle 1) — file may be corrupted: " + text);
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
      {"version 2", with([](auto& b) { b[0] = 2; }), "unsupported key file version: 0x02"},
      {"count 2 of 1", with([](auto& b) { b[17] = 2; }), "key file truncated: expected 143 bytes, got 82"},
      {"count 2^32-1", with([](auto& b) { std::fill(b.begin() + 17, b.begin() + 21, 0xFF); }),
       "key file truncated: expected 261993005016 bytes, got 82"},
      {"type 3", with([](auto& b) { b[21] = 3; }), "unknown key type byte: 0x03"},
  };
  for (const auto& c : cases) {
    testing::write_all(path, c.bytes);
    auto r = FileKeyCustody::open(path, bv("pw"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), PlatformError::custody(c.text)) << c.name;
    EXPECT_EQ(read_all(path), c.bytes) << c.name;
  }
  // A flipped ciphertext byte opens but fails authentication on use.
  testing::write_all(path, with([](auto& b) { b[40] ^= 1; }));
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
  EXPECT_EQ(fs::file_size(path), 21u + 61u * PROCS * KEYS);
}

}  // namespace
}  // namespace qor::platform
