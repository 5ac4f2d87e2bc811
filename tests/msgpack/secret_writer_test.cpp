// Writing into a wiping buffer: the same bytes as a plain writer, and no copy
// of what was written left in freed memory along the way.
#include <gtest/gtest.h>

#include "bytes/secret_bytes.h"
#include "freed_memory.h"
#include "msgpack/writer.h"

namespace {

// 32 bytes no allocator or encoder would produce by chance.
util::Bytes marker() {
  util::Bytes m(32);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37 + 11));
  return m;
}

// Enough values around the secret that the buffer is reallocated many times.
void write_state(msgpack::Writer& w, util::ByteView secret) {
  w.array_header(200);
  for (int i = 0; i < 200; ++i) {
    w.bin(secret);
    w.str("padding that makes the buffer grow");
    w.uint(static_cast<std::uint64_t>(i) * 1'000'003);
  }
}

TEST(SecretWriter, WritesTheSameBytesAndLeavesNoCopyInFreedMemory) {
  const util::SecretBytes secret{util::ByteView(marker())};
  util::Bytes plain_bytes;
  int plain_leaks = 0;
  {
    freed_memory::Watch watch(secret.view());
    msgpack::Writer w;
    write_state(w, secret.view());
    plain_bytes = w.take();
    plain_leaks = watch.blocks();
  }
  // The watch sees what a growing plain buffer leaves behind...
  EXPECT_GT(plain_leaks, 0);

  // ...and a writer over a SecretBytes leaves nothing, its result included.
  freed_memory::Watch watch(secret.view());
  {
    util::SecretBytes out;
    msgpack::Writer w(out);
    write_state(w, secret.view());
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.size(), plain_bytes.size());
    EXPECT_TRUE(w.bytes().empty());
    EXPECT_TRUE(util::equal_constant_time(out.view(), plain_bytes));  // no copy made to compare
  }
  util::secure_wipe(plain_bytes.data(), plain_bytes.size());
  plain_bytes = {};
  EXPECT_EQ(watch.blocks(), 0);
}

TEST(SecretWriter, AppendsToWhatTheBufferHolds) {
  util::SecretBytes out{util::ByteView(util::Bytes{0x01})};
  msgpack::Writer w(out);
  w.uint(300);
  w.str(std::string(40, 'x'));
  w.raw(util::Bytes{0xC0});
  msgpack::Writer plain;
  plain.uint(300);
  plain.str(std::string(40, 'x'));
  plain.raw(util::Bytes{0xC0});
  util::Bytes expected{0x01};
  expected.insert(expected.end(), plain.bytes().begin(), plain.bytes().end());
  EXPECT_EQ(out.expose_copy(), expected);
  EXPECT_EQ(w.size(), expected.size());
}

}  // namespace
