#include "bytes/cursor.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ByteWriter, WritesBigEndianFieldsAndPrefixes) {
  util::ByteWriter w;
  w.u8(0x01).u16(0x0203).u32(0x04050607).u64(0x08090a0b0c0d0e0fULL).u32_prefixed("ab").raw("c").zeros(2);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(std::move(w).take(), (util::Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
                                              0x0c, 0x0d, 0x0e, 0x0f, 0, 0, 0, 2, 'a', 'b', 'c', 0, 0}));
}

TEST(ByteWriter, AnOverlongPrefixedFieldFailsAndLeavesNothing) {
  util::ByteWriter w;
  w.raw("TAG");
  // A view that claims more bytes than a u32 length can carry; never read.
  const std::uint8_t one = 0;
  util::ByteView huge(&one, std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1);
  w.u32_prefixed(huge).u64(7);
  EXPECT_FALSE(w.ok());
  EXPECT_TRUE(w.view().empty());
  EXPECT_TRUE(std::move(w).take().empty());
}

TEST(ByteReader, ReadsWhatTheWriterWrote) {
  util::ByteWriter w;
  w.u16(0xbeef).u32_prefixed("hello").u64(42).raw("rest");
  auto bytes = std::move(w).take();
  util::ByteReader r(bytes);
  std::uint16_t a = 0;
  util::ByteView text;
  std::uint64_t n = 0;
  ASSERT_TRUE(r.u16(a) && r.u32_prefixed(text) && r.u64(n));
  EXPECT_EQ(a, 0xbeef);
  EXPECT_EQ(util::to_string(text), "hello");
  EXPECT_EQ(n, 42u);
  util::ByteView tail;
  ASSERT_TRUE(r.take_back(2, tail));
  EXPECT_EQ(util::to_string(tail), "st");
  EXPECT_EQ(util::to_string(r.rest()), "re");
}

// Every short read fails without moving the cursor or touching its output.
TEST(ByteReader, AShortReadConsumesNothing) {
  const util::Bytes three = {0x00, 0x00, 0x00};
  const util::Bytes short_body = {0x00, 0x00, 0x00, 0x05, 'a', 'b'};
  struct Case {
    const char* what;
    const util::Bytes& input;
    bool (*read)(util::ByteReader&);
  };
  const Case cases[] = {
      {"u32 from 3 bytes", three,
       [](util::ByteReader& r) {
         std::uint32_t v = 77;
         return r.u32(v) || v != 77;
       }},
      {"u64 from 3 bytes", three,
       [](util::ByteReader& r) {
         std::uint64_t v = 77;
         return r.u64(v) || v != 77;
       }},
      {"prefix longer than the body", short_body,
       [](util::ByteReader& r) {
         util::ByteView v;
         return r.u32_prefixed(v) || !v.empty();
       }},
      {"prefix from 3 bytes", three,
       [](util::ByteReader& r) {
         util::ByteView v;
         return r.u32_prefixed(v) || !v.empty();
       }},
      {"7 bytes from 6", short_body,
       [](util::ByteReader& r) {
         util::ByteView v;
         return r.bytes(7, v) || r.skip(7) || r.take_back(7, v);
       }},
      {"array of 4 from 3", three,
       [](util::ByteReader& r) {
         std::array<std::uint8_t, 4> a{9, 9, 9, 9};
         return r.copy(a) || a != std::array<std::uint8_t, 4>{9, 9, 9, 9};
       }},
  };
  for (const auto& c : cases) {
    util::ByteReader r(c.input);
    EXPECT_FALSE(c.read(r)) << c.what;
    EXPECT_EQ(r.remaining(), c.input.size()) << c.what;
  }
}

}  // namespace
