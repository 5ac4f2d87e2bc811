#include "msgpack/reader.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "msgpack/writer.h"

namespace {

using msgpack::Reader;

util::Bytes hex(std::string_view h) { return *util::hex_decode(h); }

util::Bytes nested_arrays(int levels) {
  util::Bytes b(static_cast<std::size_t>(levels), 0x91);
  b.push_back(0x00);
  return b;
}

TEST(Reader, ReadsScalarsWithTheirMarkers) {
  auto in = hex("d001" "01" "ff" "cf0000000100000000" "d3ffffffffffffffff" "ca3fc00000");
  Reader r(in);
  auto a = *r.read_integer();
  EXPECT_FALSE(a.unsigned_form());  // int 8 holding 1 is told apart from fixint 1
  EXPECT_EQ(a.u, 1u);
  auto b = *r.read_integer();
  EXPECT_TRUE(b.unsigned_form());
  EXPECT_EQ(b.u, 1u);
  auto c = *r.read_integer();
  EXPECT_TRUE(c.negative);
  EXPECT_EQ(c.i, -1);
  EXPECT_EQ(r.read_integer()->u, 1ull << 32);
  EXPECT_EQ(r.read_integer()->i, -1);
  EXPECT_EQ(*r.read_float(), 1.5);
  EXPECT_TRUE(r.at_end());
}

TEST(Reader, RefusesMalformedInput) {
  struct Case {
    const char* what;
    const char* hex;
    const char* error;
  } cases[] = {
      {"empty", "", "IO error while reading marker: failed to fill whole buffer"},
      {"short uint", "cd01", "IO error while reading data: failed to fill whole buffer"},
      {"str 32 declaring 4 GiB", "dbffffffff61", "IO error while reading data: failed to fill whole buffer"},
      {"bin 32 declaring 4 GiB", "c6ffffffff", "IO error while reading data: failed to fill whole buffer"},
      {"array 32 declaring 4 GiB", "ddffffffff", "IO error while reading marker: failed to fill whole buffer"},
      {"map missing a value", "81a161", "IO error while reading marker: failed to fill whole buffer"},
      {"reserved marker", "c1", "wrong msgpack marker Reserved"},
      {"reserved inside", "92c0c1", "wrong msgpack marker Reserved"},
      {"ext header cut", "c705", "IO error while reading data: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    auto in = hex(c.hex);
    Reader r(in);
    auto v = r.read_value();
    ASSERT_FALSE(v) << c.what;
    EXPECT_EQ(v.error().message, c.error) << c.what;
    Reader s(in);
    auto k = s.skip();
    ASSERT_FALSE(k) << c.what;
    EXPECT_EQ(k.error().message, c.error) << c.what;
  }
}

TEST(Reader, NestsAtMost1023Levels) {
  for (bool skip : {false, true}) {
    auto ok = nested_arrays(1023);
    Reader r(ok);
    EXPECT_TRUE(skip ? r.skip().has_value() : r.read_value().has_value());
    EXPECT_TRUE(r.at_end());

    auto deep = nested_arrays(1024);
    Reader d(deep);
    auto e = skip ? tl::expected<void, msgpack::Error>(d.skip()) : tl::expected<void, msgpack::Error>(
        d.read_value().map([](auto&&) {}));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "depth limit exceeded");
  }
  // Far deeper input fails the same way, without exhausting the stack.
  auto huge = nested_arrays(1'000'000);
  Reader h(huge);
  EXPECT_EQ(h.read_value().error().message, "depth limit exceeded");
  Reader hs(huge, 2'000'000);
  EXPECT_TRUE(hs.skip());
}

TEST(Reader, ReadsABinAsTheArrayOfItsBytes) {
  auto in = hex("c403017fff");
  Reader r(in);
  EXPECT_EQ(*r.enter_array(), 3u);
  EXPECT_EQ(*r.peek(), 0x01);
  EXPECT_EQ(r.read_integer()->u, 1u);
  EXPECT_EQ(r.read_integer()->u, 127u);
  auto last = *r.read_integer();
  EXPECT_EQ(last.u, 255u);
  EXPECT_EQ(last.marker, msgpack::marker::U8);
  r.leave();
  EXPECT_TRUE(r.at_end());
}

TEST(Reader, ValuesRoundTripAndDescribeThemselves) {
  msgpack::Value v = msgpack::Map{
      {msgpack::Value("a"), msgpack::Array{msgpack::Value(1), msgpack::Value(-5), msgpack::Value(2.5)}},
      {msgpack::Value(std::uint64_t{7}), msgpack::Value(util::Bytes{1, 2})},
      {msgpack::Value(msgpack::Nil{}), msgpack::Value(msgpack::Ext{3, {9}})}};
  msgpack::Writer w;
  msgpack::write_value(w, v);
  Reader r(w.bytes());
  EXPECT_EQ(*r.read_value(), v);

  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"a3616263", "string \"abc\""}, {"a2ff00", "byte array"},   {"c0", "unit value"},
      {"c3", "boolean `true`"},       {"d0ff", "integer `-1`"},    {"cd0100", "integer `256`"},
      {"cb3ff8000000000000", "floating point `1.5`"},              {"cb4000000000000000", "floating point `2.0`"},
      {"90", "sequence"},             {"80", "map"},               {"c400", "byte array"},
  };
  for (const auto& c : cases) {
    auto in = hex(c.hex);
    Reader d(in);
    EXPECT_EQ(*d.describe_next(), c.text) << c.hex;
    EXPECT_EQ(d.position(), 0u);
  }
}

TEST(Reader, ReportsWhereAStringStopsBeingUtf8) {
  struct Case {
    const char* hex;
    const char* error;
  } cases[] = {
      {"a2ff61", "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"a3 61 e2 82", "string found to be invalid utf8: incomplete utf-8 byte sequence from index 1"},
      {"a4 61 e2 82 41", "string found to be invalid utf8: invalid utf-8 sequence of 2 bytes from index 1"},
      {"a3 ed a0 80", "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"a2 c0 80", "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    std::string h(c.hex);
    std::erase(h, ' ');
    auto in = hex(h);
    Reader r(in);
    auto s = r.read_str();
    ASSERT_FALSE(s) << c.hex;
    EXPECT_EQ(s.error().message, c.error);
  }
  auto ok = hex("a4f09f9880");
  Reader r(ok);
  EXPECT_EQ(*r.read_str(), "\xF0\x9F\x98\x80");
}

}  // namespace
