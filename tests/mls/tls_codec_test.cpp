#include "mls/tls_codec.h"

#include "vectors.h"

namespace {
using mls_test::hex;

TEST(TlsCodec, VarintHeadersFromVectorsDecode) {
  auto cases = mls_test::load_vectors("deserialization.json");
  int n = 0;
  for (const auto& c : cases) {
    auto header = hex(c["vlbytes_header"]);
    mls::tls::Reader r(header);
    EXPECT_EQ(r.varint(), c["length"].get<std::uint64_t>());
    EXPECT_TRUE(r.ok() && r.empty());
    mls::tls::Writer w;
    w.varint(c["length"].get<std::uint64_t>());
    EXPECT_EQ(w.bytes(), header);
    ++n;
  }
  EXPECT_EQ(n, 14);
}

TEST(TlsCodec, RefusesMalformedVarintsAndTruncation) {
  struct Case {
    const char* hex;
    const char* why;
  } cases[] = {
      {"c0", "prefix 11 is reserved"},
      {"4005", "5 fits in one byte"},
      {"80000040", "64 fits in two bytes"},
      {"8000", "four-byte length cut short"},
      {"05aabb", "vector shorter than its length"},
      {"", "empty input"},
  };
  for (const auto& c : cases) {
    auto data = *util::hex_decode(c.hex);
    mls::tls::Reader r(data);
    (void)r.opaque();
    EXPECT_FALSE(r.ok()) << c.why;
    EXPECT_FALSE(r.error().empty()) << c.why;
  }
}

TEST(TlsCodec, OptionalFlagMustBeZeroOrOne) {
  util::Bytes data{2};
  mls::tls::Reader r(data);
  r.optional_present();
  EXPECT_FALSE(r.ok());
}

}  // namespace
