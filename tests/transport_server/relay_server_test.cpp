// A relay on loopback driven by real WebSocket clients.
#include <gtest/gtest.h>

#include <atomic>

#include "bytes/hex.h"
#include "did/did.h"
#include "primitives/primitives.h"
#include "relay_fixture.h"
#include "transport/relay/bridge.h"

namespace {
using namespace relay_test;
using qor::transport::relay::RelayServerConfig;

ClientMessage::Publish publish_to_server(std::uint8_t routing, util::Bytes blob, std::string ref = "p",
                               std::uint32_t ttl = 60) {
  return ClientMessage::Publish{ref, id(routing), std::nullopt, ttl, std::move(blob)};
}

// Expects the next answer to be ERR with this code and text.
void expect_server_err(Client& c, std::uint16_t code, const std::string& msg) {
  auto e = c.expect<RelayMessage::Err>();
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(e.msg, msg);
}

TEST(RelayServer, PublishSubscribeDeliverQueryAndPing) {
  Relay relay;
  Client a(relay.started.port), b(relay.started.port);
  ASSERT_TRUE(a.open && b.open);

  a.send(ClientMessage::Subscribe{"s1", id(1), std::nullopt});
  EXPECT_EQ(a.expect<RelayMessage::Ok>().ref, "s1");

  util::Bytes blob{1, 2, 3};
  b.send(publish_to_server(1, blob, "p1"));
  auto ok = b.expect<RelayMessage::Ok>();
  EXPECT_EQ(ok.ref, "p1");
  ASSERT_TRUE(ok.blob_id);
  EXPECT_EQ(*ok.blob_id, primitives::sha256(blob));  // the relay computes the id itself

  auto delivered = a.expect<RelayMessage::Blob>();
  EXPECT_EQ(delivered.blob, blob);
  EXPECT_EQ(delivered.routing_id, id(1));

  // A subscriber publishing to its own routing id gets its BLOB before its OK.
  a.send(publish_to_server(1, {9}, "p2"));
  EXPECT_EQ(a.expect<RelayMessage::Blob>().blob, util::Bytes{9});
  EXPECT_EQ(a.expect<RelayMessage::Ok>().ref, "p2");

  // QUERY with paging: oldest first, at most `limit`.
  for (std::uint8_t i = 0; i < 5; ++i) {
    b.send(publish_to_server(2, {i}, "q"));
    b.expect<RelayMessage::Ok>();
  }
  b.send(ClientMessage::Query{"page", id(2), std::nullopt, 3});
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(b.expect<RelayMessage::Blob>().blob, util::Bytes{i});
  auto done = b.expect<RelayMessage::Event>();
  EXPECT_EQ(done.type, "query_complete");
  EXPECT_EQ(done.ref, "page");

  // SUBSCRIBE with `since` backfills, then signals the end.
  Client c(relay.started.port);
  c.send(ClientMessage::Subscribe{"bf", id(2), 0});
  EXPECT_EQ(c.expect<RelayMessage::Ok>().ref, "bf");
  for (std::uint8_t i = 0; i < 5; ++i) EXPECT_EQ(c.expect<RelayMessage::Blob>().blob, util::Bytes{i});
  EXPECT_EQ(c.expect<RelayMessage::Event>().type, "backfill_complete");

  // ACK gets no answer: the next record is the PONG.
  c.send(ClientMessage::Ack{id(3)});
  c.send(ClientMessage::Ping{12345});
  EXPECT_EQ(c.expect<RelayMessage::Pong>().ts, 12345u);

  // After UNSUBSCRIBE nothing more is delivered.
  a.send(ClientMessage::Unsubscribe{"u", id(1)});
  EXPECT_EQ(a.expect<RelayMessage::Ok>().ref, "u");
  b.send(publish_to_server(1, {44}));
  b.expect<RelayMessage::Ok>();
  a.send(ClientMessage::Ping{1});
  EXPECT_EQ(a.expect<RelayMessage::Pong>().ts, 1u);
}

TEST(RelayServer, RefusalsCarryTheirCodesAndTexts) {
  RelayServerConfig cfg;
  cfg.max_blob_size = 16;
  cfg.max_blob_ttl_secs = 100;
  cfg.max_query_limit = 10;
  cfg.max_subscriptions_per_connection = 2;
  Relay relay(cfg);
  Client c(relay.started.port);
  ASSERT_TRUE(c.open);

  c.send_raw({0xC1});  // not MessagePack
  expect_server_err(c, 4000, "failed to deserialize message");
  c.ws.text(true);
  c.ws.write(asio::buffer(std::string("hello")));
  c.ws.binary(true);
  expect_server_err(c, 4000, "expected binary frame");

  c.send(publish_to_server(1, {}));
  expect_server_err(c, 4010, "blob must be 1-16 bytes, got 0");
  c.send(publish_to_server(1, util::Bytes(17, 1)));
  expect_server_err(c, 4010, "blob must be 1-16 bytes, got 17");
  c.send(publish_to_server(1, {1}, "p", 0));
  expect_server_err(c, 4011, "blob_ttl must be 1-100, got 0");
  c.send(publish_to_server(1, {1}, "p", 101));
  expect_server_err(c, 4011, "blob_ttl must be 1-100, got 101");
  c.send(ClientMessage::Query{"q", id(1), std::nullopt, 0});
  expect_server_err(c, 4012, "limit must be 1-10, got 0");
  c.send(ClientMessage::Query{"q", id(1), std::nullopt, std::nullopt});  // default 100 is over the maximum
  expect_server_err(c, 4012, "limit must be 1-10, got 100");

  c.send(ClientMessage::Subscribe{"a", id(1), std::nullopt});
  c.expect<RelayMessage::Ok>();
  c.send(ClientMessage::Subscribe{"b", id(2), std::nullopt});
  c.expect<RelayMessage::Ok>();
  c.send(ClientMessage::Subscribe{"c", id(1), std::nullopt});  // a renewal counts too
  expect_server_err(c, 4021, "maximum 2 subscriptions per connection");

  c.send(ClientMessage::BridgeData{"d", id(5), {1}});
  expect_server_err(c, 4030, "this relay does not support BRIDGE operations");
  c.send(ClientMessage::BridgeRegister{"r", id(5), {}, {}, 0, std::nullopt});
  expect_server_err(c, 4030, "this relay does not support BRIDGE operations");
}

TEST(RelayServer, OnlyThePublisherMayDeleteABlob) {
  Relay relay;
  Client owner(relay.started.port), other(relay.started.port);
  owner.send(publish_to_server(1, {1, 2}));
  auto blob_id = *owner.expect<RelayMessage::Ok>().blob_id;
  other.send(ClientMessage::Delete{"x", blob_id});
  expect_server_err(other, 4033, "delete not permitted: blob was published by another connection");
  other.send(ClientMessage::Query{"q", id(1), std::nullopt, 10});
  other.expect<RelayMessage::Blob>();
  other.expect<RelayMessage::Event>();
  owner.send(ClientMessage::Delete{"y", blob_id});
  EXPECT_EQ(owner.expect<RelayMessage::Ok>().ref, "y");
  owner.send(ClientMessage::Delete{"z", id(99)});  // never stored: OK
  EXPECT_EQ(owner.expect<RelayMessage::Ok>().ref, "z");
  other.send(ClientMessage::Query{"q", id(1), std::nullopt, 10});
  EXPECT_EQ(other.expect<RelayMessage::Event>().type, "query_complete");
}

TEST(RelayServer, RateLimitsPerAddressAndPerConnection) {
  RelayServerConfig cfg;
  cfg.publish_rate_per_sec = 3;
  cfg.subscribe_rate_per_min = 2;
  cfg.query_rate_per_sec = 2;
  Relay relay(cfg);
  Client a(relay.started.port), b(relay.started.port);
  for (int i = 0; i < 2; ++i) {
    a.send(publish_to_server(1, {1}));
    a.expect<RelayMessage::Ok>();
  }
  b.send(publish_to_server(1, {1}));  // the third of this address's budget, from another connection
  b.expect<RelayMessage::Ok>();
  b.send(publish_to_server(1, {1}));
  expect_server_err(b, 4020, "publish rate limit exceeded");

  for (int i = 0; i < 2; ++i) {
    a.send(ClientMessage::Subscribe{"s", id(static_cast<std::uint8_t>(10 + i)), std::nullopt});
    a.expect<RelayMessage::Ok>();
  }
  a.send(ClientMessage::Subscribe{"s", id(12), std::nullopt});
  expect_server_err(a, 4020, "subscribe rate limit exceeded");
  Client fresh(relay.started.port);  // a new connection has its own subscribe budget
  fresh.send(ClientMessage::Subscribe{"s", id(12), std::nullopt});
  fresh.expect<RelayMessage::Ok>();

  for (int i = 0; i < 2; ++i) {
    a.send(ClientMessage::Query{"q", id(40), std::nullopt, 1});
    a.expect<RelayMessage::Event>();
  }
  a.send(ClientMessage::Query{"q", id(40), std::nullopt, 1});
  expect_server_err(a, 4020, "query rate limit exceeded");
}

TEST(RelayServer, ConnectionLimitsCloseBeforeTheHandshake) {
  RelayServerConfig cfg;
  cfg.max_connections_per_ip = 2;
  Relay relay(cfg);
  auto a = std::make_unique<Client>(relay.started.port);
  Client b(relay.started.port);
  ASSERT_TRUE(a->open && b.open);
  Client refused(relay.started.port);
  EXPECT_FALSE(refused.open);
  a.reset();  // one leaves; its slot comes back once the relay notices
  bool admitted = false;
  for (int i = 0; i < 50 && !admitted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Client again(relay.started.port);
    admitted = again.open;
  }
  EXPECT_TRUE(admitted);

  RelayServerConfig total;
  total.max_connections = 1;
  Relay small(total);
  Client only(small.started.port);
  ASSERT_TRUE(only.open);
  Client second(small.started.port);
  EXPECT_FALSE(second.open);
}

TEST(RelayServer, BlobsExpireAtTheirTtl) {
  auto now = std::make_shared<std::atomic<std::uint64_t>>(1000);
  auto clock = make_clock([now] { return now->load(); });
  auto store = std::make_shared<InMemoryBlobStorage>(InMemoryBlobStorage::with_capacity_and_clock(100, clock));
  RelayServerConfig cfg;
  cfg.purge_interval = std::chrono::milliseconds(20);
  Relay relay(cfg, store);
  Client c(relay.started.port);
  c.send(publish_to_server(1, {1}, "p", 5));
  c.expect<RelayMessage::Ok>();
  now->store(1005);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few purge ticks
  EXPECT_TRUE(store->query(id(1), std::nullopt, 10)->empty());
  c.send(ClientMessage::Query{"q", id(1), std::nullopt, 10});
  EXPECT_EQ(c.expect<RelayMessage::Event>().type, "query_complete");
}

TEST(RelayServer, HostileInputOnlyAffectsItsOwnConnection) {
  Relay relay;
  Client good(relay.started.port);
  good.send(ClientMessage::Subscribe{"s", id(1), std::nullopt});
  good.expect<RelayMessage::Ok>();

  // Deep nesting and truncation are answered; the connection stays.
  Client bad(relay.started.port);
  util::Bytes deep(2000, 0x91);
  deep.push_back(0xC0);
  bad.send_raw(deep);
  expect_server_err(bad, 4000, "failed to deserialize message");
  auto whole = *ClientMessage{publish_to_server(1, {1, 2, 3})}.to_bytes();
  bad.send_raw(util::Bytes(whole.begin(), whole.end() - 2));
  expect_server_err(bad, 4000, "failed to deserialize message");

  // A message above 512 KiB ends that connection.
  Client huge(relay.started.port);
  boost::system::error_code ec;
  huge.ws.write(asio::buffer(util::Bytes(524'289, 0)), ec);
  EXPECT_FALSE(huge.recv(std::chrono::milliseconds(2000)).has_value());

  // A subscriber that never reads misses blobs once its queue is full; others go on.
  Client slow(relay.started.port);
  slow.send(ClientMessage::Subscribe{"s", id(1), std::nullopt});
  slow.expect<RelayMessage::Ok>();
  RelayServerConfig defaults;
  Client pub(relay.started.port);
  for (int i = 0; i < 40; ++i) {
    pub.send(publish_to_server(1, util::Bytes(60'000, static_cast<std::uint8_t>(i)), "p"));
    pub.expect<RelayMessage::Ok>();
    good.expect<RelayMessage::Blob>();
  }
  good.send(ClientMessage::Ping{7});
  EXPECT_EQ(good.expect<RelayMessage::Pong>().ts, 7u);
}

TEST(RelayServer, BearerSecretGuardsTheHandshake) {
  RelayServerConfig cfg;
  util::Bytes secret(32, 0x5a);
  cfg.bridge_secret = util::SecretBytes(secret);
  Relay relay(cfg);
  EXPECT_FALSE(Client(relay.started.port).open);
  EXPECT_FALSE(Client(relay.started.port, "Bearer " + std::string(64, '0')).open);
  EXPECT_FALSE(Client(relay.started.port, "bearer " + util::hex_encode(secret)).open);
  EXPECT_TRUE(Client(relay.started.port, "Bearer " + util::hex_encode(secret)).open);
  EXPECT_TRUE(Client(relay.started.port, "Bearer 5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A").open);
}

TEST(RelayServer, BridgeRegistrationAndForwarding) {
  RelayServerConfig cfg;
  cfg.bridge_enabled = true;
  Relay relay(cfg);
  Client bridge(relay.started.port), sender(relay.started.port), thief(relay.started.port);

  auto kp = primitives::ed25519_generate();
  Id32 pk;
  std::copy(kp.public_key.begin(), kp.public_key.end(), pk.begin());
  Id32 rid = qor::did::did_routing_id(qor::did::did_from_ed25519_public_key(pk));
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  ClientMessage::BridgeRegister reg{"r", rid, pk, {}, now, std::nullopt};
  auto sig = *primitives::ed25519_sign(kp.secret.view(), qor::transport::relay::bridge_registration_message(rid, now));
  std::copy(sig.begin(), sig.end(), reg.signature.begin());

  auto forged = reg;
  forged.signature[0] ^= 1;
  thief.send(forged);
  expect_server_err(thief, 4034, "protocol error: BRIDGE_AUTH_FAILED");

  bridge.send(reg);
  EXPECT_EQ(bridge.expect<RelayMessage::Ok>().ref, "r");
  thief.send(reg);  // the same proof again: a replay
  expect_server_err(thief, 4034, "protocol error: BRIDGE_AUTH_FAILED");

  sender.send(ClientMessage::BridgeData{"d", rid, {4, 5, 6}});
  EXPECT_EQ(sender.expect<RelayMessage::Ok>().ref, "d");
  auto frame = bridge.expect<RelayMessage::BridgeData>();
  EXPECT_EQ(frame.payload, (util::Bytes{4, 5, 6}));
  EXPECT_EQ(frame.source_routing_id, Id32{});

  sender.send(ClientMessage::BridgeData{"d", id(77), {1}});
  expect_server_err(sender, 4032, "bridge target not found");
}

// An in-memory store that notes, per call, whether it ran on the relay's blocking pool.
class WatchedStore final : public BlobStorage {
 public:
  explicit WatchedStore(bool blocks) : blocks_(blocks) {}
  asio::thread_pool* pool = nullptr;
  std::atomic<int> on_pool{0}, off_pool{0};
  std::atomic<int> queries_off_pool{0};

  StorageResult<StoredBlob> store(Id32 r, Id32 b, std::optional<Id32> h, std::uint32_t ttl, util::Bytes blob) override {
    note();
    return inner_.store(r, b, h, ttl, std::move(blob));
  }
  StorageResult<std::optional<StoredBlob>> get(const Id32& b) override {
    note();
    return inner_.get(b);
  }
  StorageResult<std::vector<StoredBlob>> query(const Id32& r, std::optional<std::uint64_t> since,
                                               std::uint32_t limit) override {
    if (!pool->get_executor().running_in_this_thread()) ++queries_off_pool;
    return inner_.query(r, since, limit);
  }
  StorageResult<bool> delete_blob(const Id32& b) override {
    note();
    return inner_.delete_blob(b);
  }
  StorageResult<std::uint64_t> purge_expired() override { return inner_.purge_expired(); }
  bool blocks() const override { return blocks_; }

 private:
  void note() { ++(pool->get_executor().running_in_this_thread() ? on_pool : off_pool); }
  bool blocks_;
  InMemoryBlobStorage inner_ = InMemoryBlobStorage::with_capacity(100);
};

TEST(RelayServer, OnlyAStoreThatMayBlockIsCalledOnTheBlockingPool) {
  for (bool blocks : {true, false}) {
    auto store = std::make_shared<WatchedStore>(blocks);
    Relay relay({}, store);
    store->pool = &relay.rt.blocking;
    Client c(relay.started.port);
    c.send(publish_to_server(1, {1, 2}));
    auto blob_id = *c.expect<RelayMessage::Ok>().blob_id;
    c.send(ClientMessage::Query{"q", id(1), std::nullopt, 10});
    EXPECT_EQ(c.expect<RelayMessage::Blob>().blob, (util::Bytes{1, 2}));
    c.expect<RelayMessage::Event>();
    c.send(ClientMessage::Delete{"d", blob_id});  // a get, then the delete
    EXPECT_EQ(c.expect<RelayMessage::Ok>().ref, "d");
    EXPECT_FALSE(store->get(blob_id).value());

    SCOPED_TRACE(blocks ? "blocking store" : "in-memory store");
    EXPECT_EQ(store->on_pool.load(), blocks ? 3 : 0);
    EXPECT_EQ(store->off_pool.load(), blocks ? 1 : 4);  // the test's own get() above counts here
    EXPECT_EQ(store->queries_off_pool.load(), 0) << "a query may be long: always on the pool";
  }
}

TEST(RelayServer, ShutdownStopsAcceptingButKeepsConnections) {
  Relay relay;
  Client before(relay.started.port);
  ASSERT_TRUE(before.open);
  relay.started.handle.shutdown();
  EXPECT_TRUE(relay.started.handle.is_shutdown());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Client(relay.started.port).open);
  before.send(publish_to_server(1, {1}));
  EXPECT_TRUE(before.expect<RelayMessage::Ok>().blob_id.has_value());

  // A second relay on a port in use fails to bind.
  RelayServerConfig cfg;
  cfg.bind_port = relay.started.port;
  Runtime rt;
  Relay live;  // keep one listening on a known port
  cfg.bind_port = live.started.port;
  RelayServer clash2(cfg, relay.store);
  auto r = clash2.start(rt.io.get_executor(), rt.blocking.get_executor());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("bind failed: ", 0), 0u);
}

}  // namespace
