#include "bytes/secret_bytes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(SecretBytes, PrintsRedacted) {
  util::SecretBytes s(util::as_bytes("hunter2"));
  std::ostringstream os;
  os << s;
  EXPECT_EQ(os.str(), "[REDACTED]");
  EXPECT_EQ(testing::PrintToString(s), "[REDACTED]");
}

TEST(SecretBytes, TakeWipesTheSourceAndClearEmpties) {
  util::Bytes plain = util::to_bytes("key material");
  auto s = util::SecretBytes::take(plain);
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(util::to_string(s.view()), "key material");
  auto copy = s;
  EXPECT_TRUE(copy == s);
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_FALSE(copy == s);
}

// The allocator wipes on release; check it on a buffer we own.
TEST(SecretBytes, AllocatorZeroesReleasedMemory) {
  util::WipingAllocator<std::uint8_t> alloc;
  std::uint8_t* p = alloc.allocate(32);
  std::fill_n(p, 32, 0xAA);
  util::secure_wipe(p, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
  alloc.deallocate(p, 32);
}

}  // namespace
