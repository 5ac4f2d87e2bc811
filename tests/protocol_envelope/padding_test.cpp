#include "protocol/envelope/padding.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"

namespace {

using namespace qor::protocol::envelope;
using namespace qor::protocol::envelope::padding;
using util::Bytes;

TEST(Padding, BucketBoundariesAndRoundTrip) {
  struct Case {
    std::size_t n, bucket;
  };
  std::vector<Case> cases = {{0, 256},      {3, 256},       {252, 256},     {253, 1024},    {1020, 1024},
                             {1021, 4096},  {4092, 4096},   {4093, 16384},  {16380, 16384}, {16381, 65536},
                             {65532, 65536}, {65533, 262144}, {262140, 262144}};
  for (auto c : cases) {
    Bytes payload(c.n, 0x61);
    auto p = pad_to_bucket(payload);
    ASSERT_TRUE(p) << c.n;
    EXPECT_EQ(p->size(), c.bucket) << c.n;
    EXPECT_EQ(*strip_padding(*p), payload) << c.n;
  }
  auto abc = *pad_to_bucket(util::as_bytes("abc"));
  EXPECT_EQ(util::hex_encode(abc), "616263" + std::string(249 * 2, '0') + "00000003");
  auto big = pad_to_bucket(Bytes(262141));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "payload too large: 262141 bytes, maximum is 262140");
}

TEST(Padding, StripChecksOnlyTheTrailer) {
  struct Case {
    const char* hex;
    const char* payload_hex;  // nullptr: refused with `error`
    const char* error;
  };
  std::vector<Case> cases = {
      {"000000", nullptr, "invalid padding: padded data too short to contain length suffix"},
      {"00000000", "", nullptr},
      {"00000001", nullptr, "invalid padding: encoded length 1 exceeds available data 0"},
      {"0102030405ff00000006", "0102030405ff", nullptr},  // not a bucket size, fill not zero
  };
  for (auto c : cases) {
    auto r = strip_padding(*util::hex_decode(c.hex));
    if (c.payload_hex) {
      ASSERT_TRUE(r) << c.hex;
      EXPECT_EQ(util::hex_encode(*r), c.payload_hex);
    } else {
      ASSERT_FALSE(r) << c.hex;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

}  // namespace
