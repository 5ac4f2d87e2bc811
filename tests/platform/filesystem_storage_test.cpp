// The filesystem store: key to path mapping, prefix narrowing, file modes.
#include <gtest/gtest.h>

#include "platform/filesystem_storage.h"
#include "test_util.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;
using testing::bv;
using testing::ScratchDir;
using Keys = std::vector<std::string>;

class FilesystemStore : public ::testing::Test {
 protected:
  ScratchDir dir;
  fs::path base = dir / "base";
  std::shared_ptr<FilesystemStorage> s = *FilesystemStorage::open(base);
};

TEST_F(FilesystemStore, RefusedKeysTouchNothing) {
  struct Case {
    std::string key, text;
  } cases[] = {
      {"a/../b", "key contains forbidden path component: \"..\""},
      {"..", "key contains forbidden path component: \"..\""},
      {"./a", "key contains forbidden path component: \".\""},
      {std::string("a\0b", 3), "key contains a NUL character"},
      {"", "key names no file: \"\""},
      {"/", "key names no file: \"/\""},
  };
  for (const auto& c : cases) {
    auto r = s->store(c.key, bv("v"));
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), PlatformError::storage(c.text));
    EXPECT_FALSE(s->retrieve(c.key));
  }
  EXPECT_TRUE(fs::is_empty(base));
  EXPECT_FALSE(s->list_keys("../"));
}

TEST_F(FilesystemStore, KeysMapToNestedFilesWithPrivateModes) {
  ASSERT_TRUE(s->store("/a", bv("1")));
  ASSERT_TRUE(s->store("d//b", bv("2")));
  ASSERT_TRUE(s->store("context/abc/full_snapshot", bv("3")));
  EXPECT_EQ(testing::read_all(base / "a"), util::to_bytes("1"));
  EXPECT_EQ(testing::read_all(base / "d" / "b"), util::to_bytes("2"));
  EXPECT_EQ(*s->list_keys(""), (Keys{"a", "context/abc/full_snapshot", "d/b"}));
  EXPECT_EQ(testing::mode_of(base), 0700u);
  EXPECT_EQ(testing::mode_of(base / "context" / "abc"), 0700u);
  EXPECT_EQ(testing::mode_of(base / "context" / "abc" / "full_snapshot"), 0600u);

  auto r = s->store("a/b", bv("x"));  // "a" is a file
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("failed to create parent directory: ", 0), 0u) << r.error();
  auto dir_read = s->retrieve("context/abc");
  ASSERT_FALSE(dir_read);
  EXPECT_EQ(dir_read.error().message().rfind("failed to read file: ", 0), 0u) << dir_read.error();
  EXPECT_FALSE(*s->exists("context/abc"));
}

TEST_F(FilesystemStore, PrefixNamingADirectoryListsOnlyInsideIt) {
  for (auto k : {"a/x", "ab", "context/abc/y", "context/ac/z"}) ASSERT_TRUE(s->store(k, bv("v")));
  EXPECT_EQ(*s->list_keys("a"), Keys{"a/x"});
  EXPECT_EQ(*s->list_keys("a/"), Keys{"a/x"});
  EXPECT_EQ(*s->list_keys("context/ab"), Keys{"context/abc/y"});
  EXPECT_EQ(*s->list_keys("nothing/here/"), Keys{});
}

TEST_F(FilesystemStore, InterruptedWritesAreNotKeys) {
  ASSERT_TRUE(s->store("d/k", bv("v")));
  // What a write killed before its rename leaves behind.
  testing::write_all(base / "d" / ".tmp.1700000000000000000.42.7", util::to_bytes("partial"));
  EXPECT_EQ(*s->list_keys(""), Keys{"d/k"});
  EXPECT_EQ(*s->delete_prefix("d/"), 1u);
  // A user key that merely looks similar is still a key.
  ASSERT_TRUE(s->store("d/.tmp.notes", bv("v")));
  EXPECT_EQ(*s->list_keys("d/"), Keys{"d/.tmp.notes"});
}

}  // namespace
}  // namespace qor::platform
