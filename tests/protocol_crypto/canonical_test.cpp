#include "protocol/crypto/canonical.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace {

using namespace qor::protocol::crypto::canonical;
using F = CanonicalField;
using util::Bytes;

TEST(CanonicalHash, PreimagesOfEachKind) {
  Bytes ab = util::to_bytes("ab");
  Bytes sixteen(16, 0xaa);
  std::array<std::uint8_t, 32> k32{};
  k32[0] = 0x11;
  std::array<std::uint8_t, 64> k64{};
  k64[63] = 0x22;
  struct Case {
    std::vector<F> fields;
    std::string preimage_hex;  // after the tag "T:"
  };
  std::vector<Case> cases = {
      {{}, ""},
      {{F::u8(7), F::var_bytes(ab)}, "07000000026162"},
      {{F::var_bytes(Bytes{})}, "00000000"},
      {{F::absent()}, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
      {{F::u16(0x0102), F::u32(1), F::u64(1)}, "0102" "00000001" "0000000000000001"},
      {{F::raw(sixteen)}, std::string(32, 'a')},
      {{F::var_bytes(sixteen)}, "00000010" + std::string(32, 'a')},
      {{F::bytes32(k32)}, "11" + std::string(62, '0')},
      {{F::bytes64(k64)}, std::string(126, '0') + "22"},
      {{F::var_bytes(std::string_view("#active"))}, "00000007" "23616374697665"},
  };
  Bytes tag = util::to_bytes("T:");
  for (const auto& c : cases) {
    auto bytes = canonical_hash_bytes(tag, c.fields);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(util::hex_encode(*bytes), "543a" + c.preimage_hex);
    auto digest = canonical_hash(tag, c.fields);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, primitives::sha256(*bytes));
  }
  // The empty list hashes the tag alone; absent and empty differ.
  EXPECT_EQ(*canonical_hash(tag, {}), primitives::sha256(tag));
  EXPECT_NE(*canonical_hash(tag, {F::absent()}), *canonical_hash(tag, {F::var_bytes(Bytes{})}));
  EXPECT_EQ(ABSENT_MARKER, primitives::sha256(Bytes{0}));
}

TEST(CanonicalHash, OversizedVarBytesStopsTheWalk) {
  // Never read: the length check comes before any byte is touched.
  std::uint8_t one = 0;
  std::uint64_t huge = 4'294'967'296ull;
  util::ByteView too_long(&one, static_cast<std::size_t>(huge));
  std::vector<F> fields = {F::u8(1), F::var_bytes(too_long), F::var_bytes(too_long)};
  auto h = canonical_hash(util::as_bytes("T:"), fields);
  auto b = canonical_hash_bytes(util::as_bytes("T:"), fields);
  ASSERT_FALSE(h);
  ASSERT_FALSE(b);
  EXPECT_EQ(h.error().len, huge);
  EXPECT_EQ(b.error().max, 4'294'967'295ull);
  EXPECT_EQ(h.error().message(),
            "VarBytes field too large: 4294967296 bytes, maximum encodable length is 4294967295 (u32::MAX)");
}

}  // namespace
