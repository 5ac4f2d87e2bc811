#include "protocol/context/broadcast_context.h"

#include <gtest/gtest.h>

#include "primitives/primitives.h"

namespace {

using namespace qor::protocol::context;
using namespace qor::protocol::context::broadcast;
namespace params = qor::protocol::context::params;
namespace bk = qor::protocol::crypto::sender_keys::broadcast;

BroadcastContext make(BroadcastAdmission admission = BroadcastAdmission::Open) {
  return BroadcastContext::create("ctx", params::ContextMode::Broadcast, admission).value();
}

void subscribe(BroadcastContext& b, const std::string& did, bool has_ucan = false) {
  b.subscribers[did] = SubscriberRecord{did, 1, has_ucan};
}

std::string denied_reason(const KeyRequestDecision& d) {
  return std::holds_alternative<KeyDenied>(d) ? std::get<KeyDenied>(d).reason : "granted";
}

TEST(BroadcastContext, CreateAndAuthors) {
  EXPECT_EQ(BroadcastContext::create("c", params::ContextMode::Encrypted, BroadcastAdmission::Open).error().to_string(),
            "broadcast contexts only support MemoryScope::Full");
  auto b = make();
  const AuthorState* a = b.add_author("did:a").value();
  EXPECT_EQ(a->epoch, 0u);
  EXPECT_EQ(a->next_sequence, 1u);
  auto key = a->broadcast_key;
  EXPECT_EQ(b.add_author("did:a").error().to_string(), "permission denied: author already registered: did:a");
  EXPECT_EQ(b.get_author("did:a")->broadcast_key, key);
  EXPECT_NE(b.add_author("did:b").value()->broadcast_key, key);

  EXPECT_EQ(b.block_author("did:a").value().epoch, 0u);
  EXPECT_EQ(b.block_author("did:a").error().to_string(), "member not found: author not found: did:a");
  EXPECT_EQ(b.get_author("did:a"), nullptr);
}

TEST(BroadcastContext, BlockingRotatesTheAuthorsKey) {
  auto b = make();
  b.add_author("did:a");
  subscribe(b, "did:s");
  auto before = b.get_author("did:a")->broadcast_key;
  auto first = b.block_subscriber("did:a", "did:s").value();
  EXPECT_EQ(first.new_epoch, 1u);
  EXPECT_NE(first.new_key, before);
  auto second = b.block_subscriber("did:a", "did:s").value();
  EXPECT_EQ(second.new_epoch, 2u);
  EXPECT_EQ(second.block_list, std::set<std::string>{"did:s"});
  EXPECT_EQ(b.block_subscriber("did:a", "did:nobody").value().new_epoch, 3u);  // need not be a subscriber
  EXPECT_EQ(b.block_subscriber("did:x", "did:s").error().to_string(), "member not found: author not found: did:x");

  // an epoch at its maximum: the block stays, the key does not move
  b.authors.at("did:a").epoch = UINT64_MAX;
  EXPECT_EQ(b.block_subscriber("did:a", "did:t").error().to_string(),
            "crypto operation failed: broadcast key epoch overflow");
  EXPECT_TRUE(b.get_author("did:a")->block_list.contains("did:t"));
  EXPECT_EQ(b.rotate_all_author_keys().error().to_string(), "crypto operation failed: broadcast key epoch overflow");
}

TEST(BroadcastContext, UnsubscribeBanAndUnban) {
  auto b = make();
  b.add_author("did:a");
  b.add_author("did:b");
  EXPECT_EQ(b.unsubscribe("did:s", true).error().to_string(), "member not found: subscriber not found: did:s");
  EXPECT_EQ(b.get_author("did:a")->epoch, 0u);

  subscribe(b, "did:s");
  EXPECT_TRUE(b.unsubscribe("did:s", false).value().rotations.empty());
  EXPECT_EQ(b.get_author("did:a")->epoch, 0u);
  subscribe(b, "did:s");
  auto rotated = b.unsubscribe("did:s", true).value();
  ASSERT_EQ(rotated.rotations.size(), 2u);
  EXPECT_EQ(b.get_author("did:a")->epoch, 1u);
  EXPECT_EQ(b.get_author("did:b")->epoch, 1u);
  EXPECT_FALSE(b.is_subscriber("did:s"));

  // banning a non-subscriber rotates but blocks nothing
  auto ban = b.governance_ban_subscriber("did:n").value();
  EXPECT_EQ(ban.rotated_authors.size(), 2u);
  EXPECT_EQ(ban.rotated_authors[0].new_epoch, 2u);
  EXPECT_EQ(ban.rotated_authors[0].new_key.epoch(), 2u);
  EXPECT_TRUE(b.is_banned("did:n"));
  EXPECT_TRUE(b.get_author("did:a")->block_list.empty());
  // banning a subscriber also blocks it everywhere
  subscribe(b, "did:s");
  b.governance_ban_subscriber("did:s");
  EXPECT_FALSE(b.is_subscriber("did:s"));
  EXPECT_TRUE(b.get_author("did:a")->block_list.contains("did:s"));
  EXPECT_TRUE(b.get_author("did:b")->block_list.contains("did:s"));

  b.governance_unban_subscriber("did:s");
  EXPECT_FALSE(b.is_banned("did:s"));
  EXPECT_FALSE(b.is_subscriber("did:s"));
  EXPECT_TRUE(b.get_author("did:a")->block_list.empty());
  EXPECT_EQ(b.get_author("did:a")->epoch, 3u);

  auto none = make();
  EXPECT_TRUE(none.rotate_all_author_keys());
}

TEST(BroadcastContext, KeyRequests) {
  auto reader = primitives::x25519_generate();
  auto b = make();
  b.add_author("did:a");
  subscribe(b, "did:s");
  auto granted = b.handle_key_request("did:a", "did:s", reader.public_key);
  ASSERT_TRUE(std::holds_alternative<KeyGranted>(granted));
  const auto& g = std::get<KeyGranted>(granted);
  auto opened = bk::open_broadcast_key(g.ct, g.enc, reader.secret.view(), "ctx", "did:a", 0).value();
  EXPECT_EQ(util::Bytes(opened.begin(), opened.end()), util::Bytes(b.get_author("did:a")->broadcast_key.view().begin(),
                                                                    b.get_author("did:a")->broadcast_key.view().end()));

  EXPECT_EQ(denied_reason(b.handle_key_request("did:x", "did:s", reader.public_key)), "key request denied");
  EXPECT_EQ(denied_reason(b.handle_key_request("did:a", "did:stranger", reader.public_key)), "key request denied");
  b.block_subscriber("did:a", "did:s");
  EXPECT_EQ(denied_reason(b.handle_key_request("did:a", "did:s", reader.public_key)), "key request denied");
  b.governance_unban_subscriber("did:s");
  auto again = b.handle_key_request("did:a", "did:s", reader.public_key);
  ASSERT_TRUE(std::holds_alternative<KeyGranted>(again));
  EXPECT_EQ(std::get<KeyGranted>(again).epoch, 1u);
  EXPECT_EQ(denied_reason(b.handle_key_request("did:a", "did:s", util::Bytes(5, 1))).rfind("seal failed: ", 0), 0u);

  auto gated = make(BroadcastAdmission::Gated);
  gated.add_author("did:a");
  subscribe(gated, "did:plain", false);
  subscribe(gated, "did:token", true);
  EXPECT_EQ(denied_reason(gated.handle_key_request("did:a", "did:plain", reader.public_key)), "key request denied");
  EXPECT_EQ(denied_reason(gated.handle_key_request("did:a", "did:token", reader.public_key)), "granted");
  EXPECT_EQ(denied_reason(gated.handle_key_request("did:a", "did:a", reader.public_key)), "granted");
}

TEST(BroadcastContext, SnapshotsAndReadExclusions) {
  auto b = make(BroadcastAdmission::Gated);
  b.add_author("did:a");
  b.add_author("did:b");
  subscribe(b, "did:s");
  subscribe(b, "did:t");
  b.block_subscriber("did:a", "did:t");
  b.governance_ban_subscriber("did:z");
  auto back = BroadcastContext::from_snapshot(b.to_snapshot());
  EXPECT_EQ(back.to_snapshot(), b.to_snapshot());
  EXPECT_EQ(back.admission, BroadcastAdmission::Gated);

  EXPECT_FALSE(back.apply_read_exclusions({}));
  EXPECT_TRUE(back.apply_read_exclusions({"did:s", "did:q"}));
  EXPECT_FALSE(back.is_subscriber("did:s"));
  EXPECT_TRUE(back.get_author("did:a")->block_list.contains("did:q"));
  EXPECT_TRUE(back.get_author("did:b")->block_list.contains("did:s"));
  EXPECT_EQ(back.get_author("did:b")->epoch, b.get_author("did:b")->epoch);  // no rotation
  EXPECT_FALSE(back.apply_read_exclusions({"did:s", "did:q"}));
}

}  // namespace
