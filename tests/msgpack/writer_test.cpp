#include "msgpack/writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bytes/hex.h"

namespace {

using msgpack::Writer;

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string encode(const std::function<void(Writer&)>& f) {
  Writer w;
  f(w);
  EXPECT_TRUE(w.ok());
  return util::hex_encode(w.bytes());
}

TEST(Writer, ChoosesTheShortestForm) {
  struct Case {
    const char* what;
    std::function<void(Writer&)> write;
    std::string hex;
  } cases[] = {
      {"0", [](Writer& w) { w.uint(0); }, "00"},
      {"127", [](Writer& w) { w.uint(127); }, "7f"},
      {"128", [](Writer& w) { w.uint(128); }, "cc80"},
      {"255", [](Writer& w) { w.uint(255); }, "ccff"},
      {"256", [](Writer& w) { w.uint(256); }, "cd0100"},
      {"65535", [](Writer& w) { w.uint(65535); }, "cdffff"},
      {"65536", [](Writer& w) { w.uint(65536); }, "ce00010000"},
      {"2^32", [](Writer& w) { w.uint(1ull << 32); }, "cf0000000100000000"},
      {"u64 max", [](Writer& w) { w.uint(UINT64_MAX); }, "cfffffffffffffffff"},
      {"signed 5", [](Writer& w) { w.sint(5); }, "05"},
      {"-1", [](Writer& w) { w.sint(-1); }, "ff"},
      {"-32", [](Writer& w) { w.sint(-32); }, "e0"},
      {"-33", [](Writer& w) { w.sint(-33); }, "d0df"},
      {"-129", [](Writer& w) { w.sint(-129); }, "d1ff7f"},
      {"-32769", [](Writer& w) { w.sint(-32769); }, "d2ffff7fff"},
      {"i64 min", [](Writer& w) { w.sint(INT64_MIN); }, "d38000000000000000"},
      {"nil true false", [](Writer& w) { w.nil(); w.boolean(true); w.boolean(false); }, "c0c3c2"},
      {"f64 is never shortened", [](Writer& w) { w.f64(1.0); }, "cb3ff0000000000000"},
      {"f32", [](Writer& w) { w.f32(1.5f); }, "ca3fc00000"},
      {"fixstr", [](Writer& w) { w.str("abc"); }, "a3616263"},
      {"str 31", [](Writer& w) { w.str(std::string(31, 'a')); }, "bf" + rep("61", 31)},
      {"str 8", [](Writer& w) { w.str(std::string(32, 'a')); }, "d920" + rep("61", 32)},
      {"bin 8 empty", [](Writer& w) { w.bin({}); }, "c400"},
      {"array 15/16", [](Writer& w) { w.array_header(15); w.array_header(16); }, "9fdc0010"},
      {"array 32", [](Writer& w) { w.array_header(65536); }, "dd00010000"},
      {"map 15/16", [](Writer& w) { w.map_header(15); w.map_header(16); }, "8fde0010"},
      {"fixext 1", [](Writer& w) { util::Bytes d{9}; w.ext(5, d); }, "d40509"},
      {"ext 8", [](Writer& w) { util::Bytes d{1, 2, 3}; w.ext(-1, d); }, "c703ff010203"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.write), c.hex) << c.what;
}

TEST(Writer, LongStringsAndBinsTakeWiderHeaders) {
  Writer w;
  w.str(std::string(256, 'x'));
  EXPECT_EQ(util::hex_encode(util::ByteView(w.bytes()).first(3)), "da0100");
  Writer b;
  b.bin(util::Bytes(70000, 1));
  EXPECT_EQ(util::hex_encode(util::ByteView(b.bytes()).first(5)), "c600011170");
  EXPECT_EQ(b.size(), 5u + 70000u);
}

}  // namespace
