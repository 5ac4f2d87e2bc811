#include "bytes/id_hash.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <set>
#include <unordered_set>

namespace {

using Id32 = std::array<std::uint8_t, 32>;

// Ids that share their first eight bytes (what an unkeyed table would look at)
// and differ only further on: an attacker grinds such ids for free.
Id32 crafted(std::uint32_t n) {
  Id32 id{};
  id.fill(0x41);
  for (int i = 0; i < 4; ++i) id[28 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return id;
}

TEST(SeededId32Hash, EveryByteCountsAndTheResultIsStable) {
  util::SeededId32Hash h;
  std::set<std::size_t> seen;
  for (std::uint32_t n = 0; n < 1000; ++n) seen.insert(h(crafted(n)));
  EXPECT_EQ(seen.size(), 1000u) << "ids that differ only in their last bytes must hash apart";
  EXPECT_EQ(h(crafted(7)), h(crafted(7)));
  EXPECT_EQ(util::seeded_hash(util::ByteView(crafted(7).data(), 32)), h(crafted(7)));
}

TEST(SeededId32Hash, CraftedIdsDoNotShareABucket) {
  // Under a key anyone knows (here all zeros) an attacker could precompute
  // colliding ids; the process key is random.
  Id32 zero{};
  unsigned char known_key[crypto_shorthash_KEYBYTES] = {};
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, zero.data(), zero.size(), known_key);
  std::uint64_t precomputed;
  std::memcpy(&precomputed, out, 8);
  EXPECT_NE(util::seeded_hash(util::ByteView(zero.data(), 32)), precomputed);

  // The low bits pick the bucket: crafted ids must still spread over them.
  std::unordered_set<Id32, util::SeededId32Hash> table;
  for (std::uint32_t n = 0; n < 4096; ++n) table.insert(crafted(n));
  std::size_t longest = 0;
  for (std::size_t b = 0; b < table.bucket_count(); ++b) longest = std::max(longest, table.bucket_size(b));
  EXPECT_LT(longest, 16u) << "crafted ids piled into one bucket";
}

}  // namespace
