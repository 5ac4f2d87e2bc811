#include "protocol/context/broadcast_view.h"

#include <gtest/gtest.h>

#include "../protocol_ucan/minting.h"
#include "primitives/primitives.h"

namespace {

using namespace qor::protocol::context;
using namespace qor::protocol::context::broadcast;
namespace params = qor::protocol::context::params;
namespace ucan = qor::protocol::crypto::ucan;
using ucan::testing::World;

struct BroadcastView : ::testing::Test {
  BroadcastContext open = BroadcastContext::create("c1", params::ContextMode::Broadcast, BroadcastAdmission::Open).value();
  BroadcastContext gated = BroadcastContext::create("c1", params::ContextMode::Broadcast, BroadcastAdmission::Gated).value();

  World w;
  NoReplayTracker no_replay;
  ucan::revoke::RevocationList revoked{"c1"};
  ucan::validate::InMemoryProofResolver proofs;
  ucan::validate::NoCaveatResolver no_caveats;
  std::set<std::string, std::less<>> ceiling{"messages:*"};

  ucan::validate::ValidationContext validation() {
    return {w.dids, no_replay, revoked, proofs, ceiling, w.party("alice").did, w.party("bob").did,
            *w.clock, no_caveats, 300};
  }
  std::string subscribe_error(BroadcastContext& b, const std::string& did, const ucan::UcanToken* token,
                              bool with_validation) {
    auto ctx = validation();
    auto r = BroadcastContextClassCView(b).subscribe(did, token, 1700, with_validation ? &ctx : nullptr);
    return r ? "ok" : r.error().to_string();
  }
};

TEST_F(BroadcastView, OpenSubscription) {
  open.add_author("did:a");
  open.block_subscriber("did:a", "did:x");
  open.block_subscriber("did:a", "did:x");
  open.add_author("did:b");
  BroadcastContextClassCView view(open);
  auto r = view.subscribe("did:s", nullptr, 1700, nullptr).value();
  EXPECT_EQ(debug_text(r.event), R"(MemberJoined { member_did: DID("did:s"), role_name: "subscriber" })");
  EXPECT_EQ(r.author_epochs, (std::map<std::string, std::uint64_t>{{"did:a", 2}, {"did:b", 0}}));
  EXPECT_EQ(open.subscribers.at("did:s"), (SubscriberRecord{"did:s", 1700, false}));

  ucan::UcanToken unchecked;  // under Open admission a token is recorded, not checked
  ASSERT_TRUE(view.subscribe("did:t", &unchecked, 5, nullptr));
  EXPECT_TRUE(open.subscribers.at("did:t").has_ucan);

  EXPECT_EQ(subscribe_error(open, "did:s", nullptr, false), "membership operation failed: subscriber already registered: did:s");
  EXPECT_EQ(open.subscribers.at("did:s").registered_at, 1700u);
  open.governance_ban_subscriber("did:s");
  open.subscribers["did:s"] = SubscriberRecord{"did:s", 1, false};  // banned and subscribed: the ban wins
  EXPECT_EQ(subscribe_error(open, "did:s", nullptr, false), "permission denied: subscriber is not permitted to subscribe");
}

TEST_F(BroadcastView, GatedSubscription) {
  const std::string bob = w.party("bob").did;
  EXPECT_EQ(subscribe_error(gated, bob, nullptr, false), "permission denied: gated broadcast requires messages:read UCAN");
  auto token = w.mint({.iss = "alice", .aud = "bob", .with = {"qor:ctx:c1/messages:read"}});
  EXPECT_EQ(subscribe_error(gated, bob, &token, false),
            "permission denied: gated broadcast requires validation context for UCAN verification");
  EXPECT_EQ(subscribe_error(gated, bob, &token, true), "ok");
  EXPECT_TRUE(gated.subscribers.at(bob).has_ucan);
  // the same token admits again after leaving: no replay record on this path
  gated.unsubscribe(bob, false);
  EXPECT_EQ(subscribe_error(gated, bob, &token, true), "ok");
  gated.unsubscribe(bob, false);

  auto any = w.mint({.iss = "alice", .aud = "bob", .with = {"qor:ctx:*/messages:*"}});
  EXPECT_EQ(subscribe_error(gated, bob, &any, true), "ok");
  gated.unsubscribe(bob, false);

  struct Case {
    std::string with, error;
  } cases[] = {
      {"qor:ctx:c2/messages:read", "capability not granted: qor:ctx:c1/messages:read"},
      {"qor:ctx:c1/messages:write", "capability not granted: qor:ctx:c1/messages:read"},
  };
  for (const auto& c : cases) {
    auto t = w.mint({.iss = "alice", .aud = "bob", .with = {c.with}});
    EXPECT_EQ(subscribe_error(gated, bob, &t, true), "permission denied: UCAN validation failed: " + c.error);
  }
  auto expired = w.mint({.iss = "alice", .aud = "bob", .with = {"qor:ctx:c1/messages:read"}, .exp = ucan::testing::NOW - 1000});
  EXPECT_EQ(subscribe_error(gated, bob, &expired, true), "permission denied: UCAN validation failed: token expired");
  auto revoked_token = w.mint({.iss = "alice", .aud = "bob", .with = {"qor:ctx:c1/messages:read"}});
  auto id = ucan::revoke::compute_revocation_cid(revoked_token.raw);
  revoked.mark_pending(id);
  EXPECT_EQ(subscribe_error(gated, bob, &revoked_token, true),
            "permission denied: UCAN validation failed: token revoked: " + id);
  EXPECT_FALSE(gated.is_subscriber(bob));
}

// A token admits only the DID it was issued to: someone holding bob's token
// (or one issued to a third party) cannot subscribe under another DID with
// it, even when the caller's validation context names the token's audience.
TEST_F(BroadcastView, GatedTokenAdmitsOnlyItsAudience) {
  const std::string bob = w.party("bob").did, mallory = w.party("mallory").did;
  auto bobs = w.mint({.iss = "alice", .aud = "bob", .with = {"qor:ctx:c1/messages:read"}});
  EXPECT_EQ(subscribe_error(gated, mallory, &bobs, true),
            "permission denied: UCAN validation failed: audience mismatch: expected " + mallory + ", got " + bob);
  EXPECT_EQ(subscribe_error(gated, "did:plain:text", &bobs, true),
            "permission denied: UCAN validation failed: audience mismatch: expected did:plain:text, got " + bob);
  EXPECT_FALSE(gated.is_subscriber(mallory));
  auto mallorys = w.mint({.iss = "alice", .aud = "mallory", .with = {"qor:ctx:c1/messages:read"}});
  EXPECT_EQ(subscribe_error(gated, mallory, &mallorys, true), "ok");
}

TEST_F(BroadcastView, PublishingNumbersAndRollback) {
  open.add_author("did:a");
  BroadcastContextClassCView view(open);
  EXPECT_EQ(view.reserve_publish("did:a").value(), (std::pair<std::uint64_t, std::uint64_t>{1, 0}));
  EXPECT_EQ(view.reserve_publish("did:a").value(), (std::pair<std::uint64_t, std::uint64_t>{2, 0}));
  EXPECT_EQ(view.publish_metadata("did:a").value().next_sequence, 3u);

  view.rollback_reserved_publish("did:a", 1);  // not the newest: a gap stays
  EXPECT_EQ(view.publish_metadata("did:a").value().next_sequence, 3u);
  view.rollback_reserved_publish("did:a", 2);
  view.rollback_reserved_publish("did:a", 1);
  EXPECT_EQ(view.reserve_publish("did:a").value().first, 1u);
  view.rollback_reserved_publish("did:nobody", 1);

  EXPECT_EQ(view.reserve_publish("did:x").error().to_string(),
            "permission denied: did:x is not an author (messages:write required)");
  open.authors.at("did:a").next_sequence = UINT64_MAX;
  EXPECT_EQ(view.reserve_publish("did:a").error().to_string(), "crypto operation failed: broadcast sequence overflow");
  EXPECT_EQ(open.authors.at("did:a").next_sequence, UINT64_MAX);
}

TEST_F(BroadcastView, PublishSealsUnderTheCurrentKey) {
  open.add_author("did:a");
  auto signing = primitives::ed25519_generate();
  bk::Signer sign = [&](util::ByteView digest) -> tl::expected<bk::Signature64, std::string> {
    bk::Signature64 sig;
    auto s = primitives::ed25519_sign(signing.secret.view(), digest).value();
    std::copy(s.begin(), s.end(), sig.begin());
    return sig;
  };
  BroadcastContextClassCView view(open);
  const util::Bytes text{'h', 'i'};
  auto env = view.publish("did:a", text, 1700, bk::generate_broadcast_nonce(), std::nullopt, sign).value();
  EXPECT_EQ(env.sequence, 1u);
  EXPECT_EQ(env.key_epoch, 0u);
  EXPECT_EQ(env.context_id, "c1");
  const auto& a = *open.get_author("did:a");
  bk::BroadcastKey key(a.broadcast_key.bytes(), a.epoch, a.author_did);
  EXPECT_EQ(bk::open_broadcast(key, env, signing.public_key).value(), text);

  bk::Signer failing = [](util::ByteView) -> tl::expected<bk::Signature64, std::string> {
    return tl::unexpected(std::string("custody offline"));
  };
  auto failed = view.publish("did:a", text, 1700, bk::generate_broadcast_nonce(), std::nullopt, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string().rfind("crypto operation failed: seal_broadcast failed: ", 0), 0u);
  EXPECT_EQ(view.publish_metadata("did:a").value().next_sequence, 3u);  // the failed publish used its number
}

TEST_F(BroadcastView, Unblock) {
  open.add_author("did:a");
  open.block_subscriber("did:a", "did:s");
  BroadcastContextClassCView view(open);
  EXPECT_EQ(view.unblock_subscriber("did:a", "did:t").error().to_string(),
            "invalid state: subscriber did:t not blocked by author did:a");
  EXPECT_EQ(view.unblock_subscriber("did:x", "did:s").error().to_string(), "member not found: author not found: did:x");
  auto r = view.unblock_subscriber("did:a", "did:s").value();
  EXPECT_EQ(r.first, "did:a");
  EXPECT_TRUE(r.second.empty());
  EXPECT_EQ(open.get_author("did:a")->epoch, 1u);
}

}  // namespace
