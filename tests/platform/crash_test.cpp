// A writer killed with SIGKILL in the middle of a stream of writes leaves
// every store readable, each key holding either its old or a complete new value.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/encrypting_adapter.h"
#include "platform/file_key_custody.h"
#include "platform/filesystem_storage.h"
#include "platform/sqlite_storage.h"
#include "support/killed_writer.h"
#include "test_util.h"

namespace qor::platform {
namespace {

using testing::bv;
using testing::ScratchDir;

constexpr int KEYS = 8;

// Value of key i at generation g: one token repeated, so a torn write shows.
util::Bytes value(int i, std::uint64_t g) {
  std::string token = "k" + std::to_string(i) + "g" + std::to_string(g) + ";";
  std::string v;
  while (v.size() < 6000) v += token;
  return util::to_bytes(v);
}

bool whole_value_of(int i, const util::Bytes& b) {
  std::string s = util::to_string(b);
  std::string head = "k" + std::to_string(i) + "g";
  auto semi = s.find(';');
  if (s.rfind(head, 0) != 0 || semi == std::string::npos) return false;
  std::string token = s.substr(0, semi + 1);
  for (std::size_t off = 0; off < s.size(); off += token.size())
    if (s.compare(off, token.size(), token) != 0) return false;
  return s.size() >= 6000 && s.size() % token.size() == 0;
}

void kill_mid_stream(const std::function<void(int ready_fd)>& writer, int round) {
  test_support::kill_writer_mid_stream(writer, std::chrono::milliseconds(20 + 17 * round));
}

void stream_writes(Storage& s, int ready_fd) {
  for (std::uint64_t g = 1;; ++g) {
    for (int i = 0; i < KEYS; ++i)
      if (!s.store("crash/" + std::to_string(i), value(i, g))) ::_exit(2);
    if (g == 1 && ::write(ready_fd, "r", 1) != 1) ::_exit(3);
  }
}

void expect_old_or_new(Storage& s) {
  for (int i = 0; i < KEYS; ++i) {
    auto v = s.retrieve("crash/" + std::to_string(i));
    ASSERT_TRUE(v) << v.error();
    ASSERT_TRUE(v->has_value()) << i;
    EXPECT_TRUE(whole_value_of(i, **v)) << "key " << i << " holds a torn value";
  }
  EXPECT_EQ(s.list_keys("crash/")->size(), static_cast<std::size_t>(KEYS));
}

struct Case {
  std::string name;
  std::function<std::shared_ptr<Storage>(const ScratchDir&)> open;
};

class KilledWriter : public ::testing::TestWithParam<Case> {};

TEST_P(KilledWriter, LeavesOldOrNewValues) {
  ScratchDir d;
  {
    auto s = GetParam().open(d);
    for (int i = 0; i < KEYS; ++i) ASSERT_TRUE(s->store("crash/" + std::to_string(i), value(i, 0)));
  }  // released before forking: the child opens its own
  for (int round = 0; round < 3; ++round) {
    kill_mid_stream([&](int fd) { stream_writes(*GetParam().open(d), fd); }, round);
    auto s = GetParam().open(d);
    ASSERT_TRUE(s);
    expect_old_or_new(*s);
  }
}

const util::SecretBytes ADAPTER_KEY(util::Bytes(32, 0x5A));

INSTANTIATE_TEST_SUITE_P(
    Stores, KilledWriter,
    ::testing::Values(
        Case{"sqlite",
             [](const ScratchDir& d) -> std::shared_ptr<Storage> { return *SqliteStorage::open(d / "db", util::Bytes(32, 1)); }},
        Case{"filesystem", [](const ScratchDir& d) -> std::shared_ptr<Storage> { return *FilesystemStorage::open(d / "fs"); }},
        Case{"adapter_over_filesystem",
             [](const ScratchDir& d) -> std::shared_ptr<Storage> {
               return *EncryptingAdapter::create(ADAPTER_KEY, *FilesystemStorage::open(d / "fs"));
             }}),
    [](const auto& info) { return info.param.name; });

TEST(KilledKeyWriter, KeyFileStaysWhole) {
  ScratchDir d;
  auto path = d / "keys.qor";
  ASSERT_TRUE((*FileKeyCustody::open(path, bv("pw")))->generate_keypair(KeyType::Ed25519));
  auto c = *FileKeyCustody::open(path, bv("pw"));
  kill_mid_stream(
      [&](int fd) {
        for (int n = 0;; ++n) {
          if (!c->generate_keypair(n % 2 ? KeyType::X25519 : KeyType::Ed25519)) ::_exit(2);
          if (n % 3 == 0 && !c->destroy_key(KeyHandle{static_cast<std::uint64_t>(n + 2)})) ::_exit(4);
          if (n == 0 && ::write(fd, "r", 1) != 1) ::_exit(3);
        }
      },
      1);
  auto after = FileKeyCustody::open(path, bv("pw"));
  ASSERT_TRUE(after) << after.error();
  std::uint64_t n = (std::filesystem::file_size(path) - 49) / 61;  // version 2 header
  EXPECT_EQ(std::filesystem::file_size(path), 49 + 61 * n);
  ASSERT_GE(n, 2u);
  EXPECT_TRUE((*after)->sign(KeyHandle{1}, bv("m")));
  int live = 0;
  for (std::uint64_t h = 1; h <= n; ++h) {
    auto pk = (*after)->public_key(KeyHandle{h});
    if (pk) ++live;
    else EXPECT_EQ(pk.error(), PlatformError::key_not_found()) << h;
  }
  EXPECT_GE(live, 1);
}

}  // namespace
}  // namespace qor::platform
