// Attacks on the relay's request handling, each played by real WebSocket
// clients against a relay on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "did/did.h"
#include "primitives/primitives.h"
#include "relay_fixture.h"
#include "transport/relay/bridge.h"

namespace {
using namespace relay_test;
using qor::transport::relay::RelayServerConfig;

constexpr std::uint32_t WEEK = 604'800;

struct FakeTime {
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
  Clock clock() const {
    auto n = now;
    return make_clock([n] { return n->load(); });
  }
};

// A relay whose store and ledger read a clock the test moves.
struct TimedRelay {
  FakeTime time;
  std::shared_ptr<InMemoryBlobStorage> store =
      std::make_shared<InMemoryBlobStorage>(InMemoryBlobStorage::with_capacity_and_clock(10'000, time.clock()));
  Relay relay;
  explicit TimedRelay(RelayServerConfig cfg = {}) : relay(std::move(cfg), store, nullptr, time.clock()) {}
  std::uint16_t port() const { return relay.started.port; }
};

ClientMessage::Publish publish(const Id32& routing, util::Bytes blob, std::uint32_t ttl, std::string ref = "p") {
  return ClientMessage::Publish{ref, routing, std::nullopt, ttl, std::move(blob)};
}

void expect_err(Client& c, std::uint16_t code, const std::string& msg) {
  auto e = c.expect<RelayMessage::Err>();
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(e.msg, msg);
}

// Nothing else is queued for the client: a PING is answered next.
void expect_nothing_pending(Client& c) {
  c.send(ClientMessage::Ping{99});
  EXPECT_EQ(c.expect<RelayMessage::Pong>().ts, 99u);
}

// A publishes (R, B, 7 days); C publishes the same bytes under R' with a TTL
// of 1 s, then under R. Before the fix C became B's publisher under R': R
// lost B a second later and C could delete it.
TEST(RelayAttack, RePublishingCannotTakeABlobOver) {
  TimedRelay t;
  Client a(t.port()), c(t.port()), watcher(t.port());
  const Id32 R = id(1), R2 = id(2);
  const util::Bytes B{1, 2, 3, 4};
  watcher.send(ClientMessage::Subscribe{"s", R, std::nullopt});
  watcher.expect<RelayMessage::Ok>();

  a.send(publish(R, B, WEEK));
  auto blob_id = *a.expect<RelayMessage::Ok>().blob_id;
  EXPECT_EQ(watcher.expect<RelayMessage::Blob>().blob_ttl, WEEK);

  c.send(publish(R2, B, 1, "steal"));
  auto refused = c.expect<RelayMessage::Err>();
  EXPECT_EQ(refused.code, 4013);
  EXPECT_EQ(refused.msg, "blob already stored under another routing id");
  EXPECT_EQ(refused.ref, "steal");
  c.send(publish(R, B, 1, "same"));  // the same routing id: a success that changes nothing
  auto ok = c.expect<RelayMessage::Ok>();
  EXPECT_EQ(ok.ref, "same");
  EXPECT_EQ(ok.blob_id, blob_id);
  expect_nothing_pending(watcher);  // no second delivery

  t.time.now->fetch_add(2);
  c.send(ClientMessage::Query{"q", R, std::nullopt, 10});
  auto listed = c.expect<RelayMessage::Blob>();
  EXPECT_EQ(listed.blob_id, blob_id);
  EXPECT_EQ(listed.blob_ttl, WEEK);
  EXPECT_EQ(listed.stored_at, 1'000'000u);
  EXPECT_EQ(c.expect<RelayMessage::Event>().type, "query_complete");
  c.send(ClientMessage::Query{"q2", R2, std::nullopt, 10});
  EXPECT_EQ(c.expect<RelayMessage::Event>().type, "query_complete");

  c.send(ClientMessage::Delete{"d", blob_id});
  expect_err(c, 4033, "delete not permitted: blob was published by another connection");
  a.send(ClientMessage::Delete{"d", blob_id});
  EXPECT_EQ(a.expect<RelayMessage::Ok>().ref, "d");

  // Once gone (or expired), the bytes may be published afresh, by anyone.
  c.send(publish(R2, B, 60));
  EXPECT_EQ(c.expect<RelayMessage::Ok>().blob_id, blob_id);
}

// A blob the store held before the relay knew of it (a persistent store kept
// over a restart) is protected by the store itself.
TEST(RelayAttack, RePublishingABlobFromBeforeARestartChangesNothing) {
  TimedRelay t;
  const util::Bytes B{9, 9};
  ASSERT_TRUE(t.store->store(id(1), primitives::sha256(B), std::nullopt, WEEK, B));
  Client c(t.port());
  c.send(publish(id(2), B, 1));
  expect_err(c, 4013, "blob already stored under another routing id");
  c.send(publish(id(1), B, 1));
  EXPECT_TRUE(c.expect<RelayMessage::Ok>().blob_id);
  EXPECT_EQ(t.store->get(primitives::sha256(B)).value()->blob_ttl, WEEK);
  c.send(ClientMessage::Delete{"d", primitives::sha256(B)});
  expect_err(c, 4033, "delete not permitted: blob was published by another connection");
}

// One address filling the store for everyone: stored bytes are budgeted in
// total, per address and per routing id. Each budget in turn runs out.
TEST(RelayAttack, StoredBytesAreBudgeted) {
  struct Case {
    const char* name;
    std::uint64_t RelayServerConfig::*budget;
    bool spread_routing_ids;  // publish to a new routing id each time
    const char* refusal;
  };
  for (const auto& c : {Case{"total", &RelayServerConfig::max_stored_bytes, true, "relay storage budget exceeded"},
                        Case{"address", &RelayServerConfig::max_stored_bytes_per_address, true,
                             "storage budget exceeded for this address"},
                        Case{"routing id", &RelayServerConfig::max_stored_bytes_per_routing_id, false,
                             "storage budget exceeded for this routing id"}}) {
    SCOPED_TRACE(c.name);
    RelayServerConfig cfg;
    cfg.*c.budget = 25'000;
    TimedRelay t(cfg);
    Client attacker(t.port());
    std::vector<Id32> stored;
    for (std::uint8_t i = 0; i < 2; ++i) {
      attacker.send(publish(id(c.spread_routing_ids ? 10 + i : 10), util::Bytes(10'000, i), 60));
      stored.push_back(*attacker.expect<RelayMessage::Ok>().blob_id);
    }
    attacker.send(publish(id(c.spread_routing_ids ? 12 : 10), util::Bytes(10'000, 2), 60));
    expect_err(attacker, 4022, c.refusal);

    // Another routing id still has room when only that id's budget ran out.
    if (!c.spread_routing_ids) {
      attacker.send(publish(id(11), util::Bytes(10'000, 3), 60));
      EXPECT_TRUE(attacker.expect<RelayMessage::Ok>().blob_id);
    }
    // Deleting and expiry give bytes back.
    attacker.send(ClientMessage::Delete{"d", stored[0]});
    attacker.expect<RelayMessage::Ok>();
    attacker.send(publish(id(c.spread_routing_ids ? 12 : 10), util::Bytes(10'000, 2), 60));
    EXPECT_TRUE(attacker.expect<RelayMessage::Ok>().blob_id);
    attacker.send(publish(id(c.spread_routing_ids ? 13 : 10), util::Bytes(10'000, 4), 60));
    attacker.expect<RelayMessage::Err>();
    t.time.now->fetch_add(60);
    attacker.send(publish(id(c.spread_routing_ids ? 13 : 10), util::Bytes(10'000, 4), 60));
    EXPECT_TRUE(attacker.expect<RelayMessage::Ok>().blob_id);
  }
}

// SUBSCRIBE with `since` runs the same query as QUERY: it spends the same budget.
TEST(RelayAttack, BackfillSpendsTheQueryBudget) {
  RelayServerConfig cfg;
  cfg.query_rate_per_sec = 2;
  Relay relay(cfg);
  Client c(relay.started.port);
  c.send(ClientMessage::Subscribe{"b1", id(1), 0});
  c.expect<RelayMessage::Ok>();
  EXPECT_EQ(c.expect<RelayMessage::Event>().type, "backfill_complete");
  c.send(ClientMessage::Query{"q", id(1), std::nullopt, 1});
  c.expect<RelayMessage::Event>();
  c.send(ClientMessage::Subscribe{"b2", id(2), 0});
  auto refused = c.expect<RelayMessage::Err>();
  EXPECT_EQ(refused.code, 4020);
  EXPECT_EQ(refused.msg, "query rate limit exceeded");
  EXPECT_EQ(refused.ref, "b2");
  EXPECT_FALSE(relay.state->registry->contains(id(2))) << "a refused SUBSCRIBE changes nothing";
  c.send(ClientMessage::Subscribe{"plain", id(3), std::nullopt});  // no backfill, no query budget
  EXPECT_EQ(c.expect<RelayMessage::Ok>().ref, "plain");
}

class RecordingPersistence : public qor::transport::relay::SubscriptionPersistence {
 public:
  explicit RecordingPersistence(std::vector<Id32> listed) : listed_(std::move(listed)) {}
  tl::expected<void, std::string> persist(const Id32&) override { return {}; }
  tl::expected<void, std::string> remove(const Id32& r) override {
    std::lock_guard lock(mu_);
    removed_.push_back(r);
    return {};
  }
  tl::expected<std::vector<Id32>, std::string> list() override { return listed_; }
  std::vector<Id32> removed() {
    std::lock_guard lock(mu_);
    return removed_;
  }

 private:
  std::vector<Id32> listed_;
  std::mutex mu_;
  std::vector<Id32> removed_;
};

// A subscription restored at start belongs to nobody yet: a stranger's
// UNSUBSCRIBE must not drop it.
TEST(RelayAttack, OnlyASubscriberCanEndARestoredSubscription) {
  auto hook = std::make_shared<RecordingPersistence>(std::vector<Id32>{id(5)});
  Relay relay({}, nullptr, hook);
  Client stranger(relay.started.port), owner(relay.started.port);
  stranger.send(ClientMessage::Unsubscribe{"u", id(5)});
  EXPECT_EQ(stranger.expect<RelayMessage::Ok>().ref, "u");
  EXPECT_TRUE(relay.state->registry->contains(id(5)));
  EXPECT_TRUE(hook->removed().empty());

  owner.send(ClientMessage::Subscribe{"s", id(5), std::nullopt});
  owner.expect<RelayMessage::Ok>();
  stranger.send(ClientMessage::Unsubscribe{"u", id(5)});
  stranger.expect<RelayMessage::Ok>();
  EXPECT_EQ(relay.state->registry->subscriber_count(id(5)), 1u);
  owner.send(ClientMessage::Unsubscribe{"u", id(5)});
  owner.expect<RelayMessage::Ok>();
  EXPECT_FALSE(relay.state->registry->contains(id(5)));
  EXPECT_EQ(hook->removed(), std::vector<Id32>{id(5)});
}

// Every BRIDGE_REGISTER costs a signature check: forged ones included.
TEST(RelayAttack, BridgeRegistrationIsRateLimited) {
  RelayServerConfig cfg;
  cfg.bridge_enabled = true;
  cfg.bridge_register_rate_per_sec = 3;
  Relay relay(cfg);
  Client c(relay.started.port);
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  for (int i = 0; i < 3; ++i) {
    c.send(ClientMessage::BridgeRegister{"r", id(5), id(6), {}, now, std::nullopt});
    expect_err(c, 4034, "protocol error: BRIDGE_AUTH_FAILED");
  }
  c.send(ClientMessage::BridgeRegister{"r", id(5), id(6), {}, now, std::nullopt});
  expect_err(c, 4020, "bridge registration rate limit exceeded");
}

// A registration proof captured at one relay, replayed to another within its
// minute: refused there when the proof is bound to the first relay's name.
TEST(RelayAttack, ABoundBridgeProofCannotBeReplayedToAnotherRelay) {
  auto relay_config = [](const std::string& name) {
    RelayServerConfig cfg;
    cfg.bridge_enabled = true;
    cfg.bridge_relay_names = {name};
    cfg.require_bound_bridge_proofs = true;
    return cfg;
  };
  Relay a(relay_config("wss://a.example")), b(relay_config("wss://b.example"));
  auto kp = primitives::ed25519_generate();
  Id32 pk;
  std::copy(kp.public_key.begin(), kp.public_key.end(), pk.begin());
  Id32 rid = qor::did::did_routing_id(qor::did::did_from_ed25519_public_key(pk));
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  ClientMessage::BridgeRegister reg{"r", rid, pk, {}, now, std::string("wss://a.example")};
  auto sig = *primitives::ed25519_sign(
      kp.secret.view(), qor::transport::relay::bridge_registration_message_bound(rid, now, "wss://a.example"));
  std::copy(sig.begin(), sig.end(), reg.signature.begin());

  Client bridge(a.started.port), thief(b.started.port);
  bridge.send(reg);
  EXPECT_EQ(bridge.expect<RelayMessage::Ok>().ref, "r");
  thief.send(reg);
  expect_err(thief, 4034, "protocol error: BRIDGE_AUTH_FAILED");
  EXPECT_FALSE(b.state->bridges->owner_of(rid));
}

}  // namespace
