#include "protocol/context/broadcast_context.h"

#include <gtest/gtest.h>

#include "primitives/primitives.h"
#include "protocol/ucan/validate.h"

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

constexpr std::uint64_t NOW = 1'700'000'000;

// DIDs with Ed25519 keys (active and agent) and one X25519 wrapping key each,
// signing their own key requests.
struct Readers {
  struct Reader {
    primitives::Ed25519KeyPair active, agent;
    primitives::X25519KeyPair wrapping;
  };
  std::map<std::string, Reader> readers;
  qor::protocol::crypto::ucan::validate::InMemoryDidResolver keys;

  const Reader& get(const std::string& did) {
    auto it = readers.find(did);
    if (it == readers.end()) {
      Reader r{primitives::ed25519_generate(), primitives::ed25519_generate(), primitives::x25519_generate()};
      keys.add(did, "#active", r.active.public_key);
      keys.add(did, "#agent", r.agent.public_key);
      it = readers.emplace(did, std::move(r)).first;
    }
    return it->second;
  }
  // A request by `signer_did`'s own key, naming `requester_did` and the
  // signer's wrapping key.
  BroadcastKeyRequest request(const std::string& author, const std::string& requester_did,
                              const std::string& signer_did = "", std::uint64_t at = NOW,
                              qor::did::SigningKeyId kid = qor::did::SigningKeyId::Active) {
    const auto& signer = get(signer_did.empty() ? requester_did : signer_did);
    get(requester_did);
    BroadcastKeyRequest r;
    r.context_id = "ctx";
    r.author_did = author;
    r.requester_did = requester_did;
    std::copy(signer.wrapping.public_key.begin(), signer.wrapping.public_key.end(), r.wrapping_public_key.begin());
    r.timestamp = at;
    r.signing_key_id = kid;
    const auto& key = kid == qor::did::SigningKeyId::Active ? signer.active : signer.agent;
    auto sig = primitives::ed25519_sign(key.secret.view(), r.signing_bytes()).value();
    std::copy(sig.begin(), sig.end(), r.signature.begin());
    return r;
  }
};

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
  Readers r;
  auto b = make();
  b.add_author("did:a");
  subscribe(b, "did:s");
  auto ask = [&](const BroadcastKeyRequest& req) { return denied_reason(b.handle_key_request(req, r.keys, NOW)); };
  auto granted = b.handle_key_request(r.request("did:a", "did:s"), r.keys, NOW);
  ASSERT_TRUE(std::holds_alternative<KeyGranted>(granted));
  const auto& g = std::get<KeyGranted>(granted);
  auto opened = bk::open_broadcast_key(g.ct, g.enc, r.get("did:s").wrapping.secret.view(), "ctx", "did:a", 0).value();
  EXPECT_EQ(util::Bytes(opened.begin(), opened.end()), util::Bytes(b.get_author("did:a")->broadcast_key.view().begin(),
                                                                    b.get_author("did:a")->broadcast_key.view().end()));

  EXPECT_EQ(ask(r.request("did:x", "did:s")), "key request denied");
  EXPECT_EQ(ask(r.request("did:a", "did:stranger")), "key request denied");
  b.block_subscriber("did:a", "did:s");
  EXPECT_EQ(ask(r.request("did:a", "did:s")), "key request denied");
  b.governance_unban_subscriber("did:s");
  auto again = b.handle_key_request(r.request("did:a", "did:s"), r.keys, NOW);
  ASSERT_TRUE(std::holds_alternative<KeyGranted>(again));
  EXPECT_EQ(std::get<KeyGranted>(again).epoch, 1u);
  EXPECT_EQ(ask(r.request("did:a", "did:s", "", NOW, qor::did::SigningKeyId::Agent)), "granted");
  // A wrapping key that is not a usable X25519 point (all zero) cannot be sealed to.
  auto zero = r.request("did:a", "did:s");
  zero.wrapping_public_key.fill(0);
  auto sig = primitives::ed25519_sign(r.get("did:s").active.secret.view(), zero.signing_bytes()).value();
  std::copy(sig.begin(), sig.end(), zero.signature.begin());
  EXPECT_EQ(ask(zero).rfind("seal failed: ", 0), 0u);

  auto gated = make(BroadcastAdmission::Gated);
  gated.add_author("did:a");
  subscribe(gated, "did:plain", false);
  subscribe(gated, "did:token", true);
  auto gated_ask = [&](const std::string& did) {
    return denied_reason(gated.handle_key_request(r.request("did:a", did), r.keys, NOW));
  };
  EXPECT_EQ(gated_ask("did:plain"), "key request denied");
  EXPECT_EQ(gated_ask("did:token"), "granted");
  EXPECT_EQ(gated_ask("did:a"), "granted");
}

// The requester's DID is a claim until its own key signs the request: a
// banned (or never admitted) reader naming a subscriber, with its own
// wrapping key, gets nothing; nor does a request altered, replayed late, or
// made for another context.
TEST(BroadcastContext, KeyRequestsMustBeSignedByTheNamedRequester) {
  Readers r;
  auto b = make();
  b.add_author("did:a");
  subscribe(b, "did:s");
  subscribe(b, "did:banned");
  b.governance_ban_subscriber("did:banned");
  auto retarget = [&](BroadcastKeyRequest req, auto change) {
    change(req);
    return req;
  };
  struct Case {
    const char* name;
    BroadcastKeyRequest request;
  } cases[] = {
      {"banned reader names a subscriber", r.request("did:a", "did:s", "did:banned")},
      {"stranger names a subscriber", r.request("did:a", "did:s", "did:stranger")},
      {"wrapping key swapped after signing",
       retarget(r.request("did:a", "did:s"),
                [&](auto& q) {
                  const auto& pk = r.get("did:banned").wrapping.public_key;
                  std::copy(pk.begin(), pk.end(), q.wrapping_public_key.begin());
                })},
      {"requester renamed after signing",
       retarget(r.request("did:a", "did:banned"), [](auto& q) { q.requester_did = "did:s"; })},
      {"other context", retarget(r.request("did:a", "did:s"), [](auto& q) { q.context_id = "other"; })},
      {"key id switched after signing",
       retarget(r.request("did:a", "did:s"), [](auto& q) { q.signing_key_id = qor::did::SigningKeyId::Agent; })},
      {"unknown requester key", r.request("did:a", "did:unknown-key")},
      {"too old", r.request("did:a", "did:s", "", NOW - KEY_REQUEST_MAX_SKEW_SECS - 1)},
      {"from the future", r.request("did:a", "did:s", "", NOW + KEY_REQUEST_MAX_SKEW_SECS + 1)},
  };
  r.keys.add("did:unknown-key", "#active", util::Bytes(32, 0));  // no signature verifies under it
  for (const auto& c : cases)
    EXPECT_EQ(denied_reason(b.handle_key_request(c.request, r.keys, NOW)), "key request denied") << c.name;
  EXPECT_EQ(denied_reason(b.handle_key_request(r.request("did:a", "did:s", "", NOW - KEY_REQUEST_MAX_SKEW_SECS),
                                               r.keys, NOW)),
            "granted");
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
