#include "runtime/crypto/access_keys_lifecycle.h"

#include <limits>

#include <gtest/gtest.h>

namespace qor::runtime::crypto::access_keys::lifecycle {
namespace {

TEST(AccessKeyRotation, EveryMemberGetsAFreshKeyAtTheNextEpoch) {
  const std::vector<std::string> members = {"did:dht:za", "did:dht:zb", "did:dht:zc"};
  auto r = rotate_all_access_keys("ctx", members, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->epoch, 1u);
  ASSERT_EQ(r->keys.size(), 3u);
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(r->keys[i].member_did, members[i]);
    EXPECT_EQ(r->keys[i].context_id, "ctx");
    EXPECT_EQ(r->keys[i].epoch, 1u);
  }
  EXPECT_NE(r->keys[0].key, r->keys[1].key);

  auto none = rotate_all_access_keys("ctx", {}, 41);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->keys.empty());
  EXPECT_EQ(none->epoch, 42u);

  auto overflow = rotate_all_access_keys("ctx", members, std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "epoch counter overflow: already at u64::MAX");
}

}  // namespace
}  // namespace qor::runtime::crypto::access_keys::lifecycle
