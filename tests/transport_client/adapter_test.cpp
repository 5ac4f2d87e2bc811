// The relay adapter end to end against the project's relay on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "bytes/hex.h"
#include "fixture.h"

namespace {
using namespace client_test;

util::Bytes bytes_of(std::string_view s) { return util::Bytes(s.begin(), s.end()); }

TEST(TransportTypes, ErrorTextsAndBlobIds) {
  EXPECT_EQ(TransportError::send_failed("").to_string(), "send failed: ");
  EXPECT_EQ(TransportError::not_connected().to_string(), "not connected");
  EXPECT_EQ(TransportError::timeout().to_string(), "timeout");
  std::string a(64, 'a'), b(64, 'b');
  EXPECT_EQ(TransportError::blob_integrity(a, b).to_string(), "blob integrity error: expected " + a + ", got " + b);
  auto abc = BlobId::from_sha256(bytes_of("abc"));
  EXPECT_EQ(util::hex_encode(abc.bytes), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(util::hex_encode(certificate_fingerprint({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SubscriptionTable, InsertRemoveAndCapacity) {
  TransportSubscriptionMap<int> table(2);
  EXPECT_TRUE(table.insert(rid(1), 1));
  EXPECT_EQ(table.insert(rid(1), 9).error().to_string(), "subscription already exists for routing id");
  EXPECT_TRUE(table.insert(rid(2), 2));
  // A duplicate offered to a full table is still a duplicate.
  EXPECT_EQ(table.insert(rid(2), 9).error().kind, SubscriptionInsertError::Kind::AlreadyExists);
  EXPECT_EQ(table.insert(rid(3), 3).error().to_string(), "subscription capacity exceeded: max 2");
  EXPECT_EQ(table.remove(rid(1)), 1);
  EXPECT_EQ(table.remove(rid(1)), std::nullopt);
  EXPECT_EQ(table.with(rid(2), [](const int& v) { return v * 10; }), 20);
}

TEST(DeliveryQueue, OverflowIsReportedInPlaceAndBounded) {
  DeliveryQueue q(3);
  auto event = [](std::string type) {
    return SubscriptionMessage{SubscriptionMessage::Message{RelayMessage{RelayMessage::Event{std::nullopt, type}}}};
  };
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.push(event("e")));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(q.push(event("lost")));
  EXPECT_EQ(q.size(), 4u);  // capacity plus one marker
  EXPECT_EQ(q.dropped(), 5u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::holds_alternative<SubscriptionMessage::Message>(q.try_pop()->value));
  auto marker = q.try_pop();
  ASSERT_TRUE(marker);
  EXPECT_EQ(std::get<SubscriptionMessage::Overflow>(marker->value).dropped, 5u);
  q.close();
  EXPECT_FALSE(q.push(event("late")));
  EXPECT_TRUE(q.closed_and_empty());
}

TEST(RelayAdapter, PublishSubscribeBackfillQueryDelete) {
  TestRelay relay;
  auto alice = connect(relay.url());
  auto bob = connect(relay.url());
  ASSERT_TRUE(alice && bob);

  // Live delivery.
  auto stream = bob->subscribe(rid(1), std::nullopt);
  ASSERT_TRUE(stream) << stream.error().to_string();
  auto env = envelope(rid(1), bytes_of("hello"));
  auto id = alice->send(env);
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(*id, BlobId::from_sha256(*env.to_bytes()));
  auto got = (*stream)->next(10s);
  ASSERT_NE(as<TransportEvent::Envelope>(got), nullptr);
  EXPECT_EQ(as<TransportEvent::Envelope>(got)->envelope.encrypted_blob, env.encrypted_blob);
  EXPECT_EQ(as<TransportEvent::Envelope>(got)->envelope.routing_id, env.routing_id);

  // A second subscription for the routing id is refused; the first keeps working.
  auto again = bob->subscribe(rid(1), std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "subscription failed: subscription already exists for routing id");
  ASSERT_TRUE(alice->send(envelope(rid(1), bytes_of("second"))));
  EXPECT_NE(as<TransportEvent::Envelope>((*stream)->next(10s)), nullptr);

  // A query while the subscription lives returns nothing: the blobs go to the stream.
  auto during = bob->query(rid(1), 0);
  ASSERT_TRUE(during);
  EXPECT_TRUE(during->empty());

  ASSERT_TRUE(bob->unsubscribe(rid(1)));
  EXPECT_EQ((*stream)->next(200ms), std::nullopt);
  EXPECT_TRUE((*stream)->ended());

  // Backfill on a fresh connection: the stored blobs, then the end of the replay.
  auto carol = connect(relay.url());
  auto backfill = carol->subscribe(rid(1), 0);
  ASSERT_TRUE(backfill);
  EXPECT_EQ(as<TransportEvent::Envelope>((*backfill)->next(10s))->envelope.encrypted_blob, bytes_of("hello"));
  EXPECT_EQ(as<TransportEvent::Envelope>((*backfill)->next(10s))->envelope.encrypted_blob, bytes_of("second"));
  EXPECT_NE(as<TransportEvent::BackfillComplete>((*backfill)->next(10s)), nullptr);

  // Query and delete: only the publishing connection may delete, and the blob goes.
  auto dave = connect(relay.url());
  auto listed = dave->query(rid(1), std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  auto refused = dave->delete_blob(*id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "send failed: relay error 4033: delete not permitted: blob was published by another connection");
  ASSERT_TRUE(alice->delete_blob(*id));
  auto erin = connect(relay.url());
  auto after = erin->query(rid(1), std::nullopt);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].encrypted_blob, bytes_of("second"));
}

TEST(RelayAdapter, SendChecksLengthsAndRelayErrors) {
  TestRelay relay;
  auto a = connect(relay.url());
  auto env = envelope(rid(1), bytes_of("x"));
  env.routing_id.resize(31);
  auto r = a->send(env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "send failed: invalid routing_id length: expected 32, got 31");
  auto hinted = envelope(rid(1), bytes_of("x"));
  hinted.recipient_hint = util::Bytes(5, 1);
  EXPECT_EQ(a->send(hinted).error().to_string(), "send failed: invalid recipient_hint length: expected 32, got 5");
  // Nothing was sent for either: the first request on the connection is still r-1.
  EXPECT_EQ(a->client().next_ref_id(), 1u);
  auto too_long = envelope(rid(1), bytes_of("x"), 10'000'000);  // TTL above the relay's maximum
  auto e = a->send(too_long);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().to_string().starts_with("send failed: relay error 4011: blob_ttl must be")) << e.error().to_string();
  EXPECT_EQ(a->client().next_ref_id(), 2u);
}

TEST(RelayAdapter, QueryEndsOnTheRelaysCompletionAndPages) {
  TestRelay relay;
  auto a = connect(relay.url());
  for (int i = 0; i < 250; ++i) {
    util::Bytes blob{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    ASSERT_TRUE(a->send(envelope(rid(7), blob)));
  }
  // With the full 30 s answer budget: the query ends on the relay's completion, not on a deadline.
  ClientOptions patient;
  auto b = connect(relay.url(), patient);
  auto start = std::chrono::steady_clock::now();
  auto page = b->query_page(rid(7), std::nullopt, 1000);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_TRUE(page->complete);
  ASSERT_EQ(page->envelopes.size(), 250u);
  EXPECT_LT(took, 10s);
  for (int i = 0; i < 250; ++i) EXPECT_EQ(page->envelopes[i].encrypted_blob[0], static_cast<std::uint8_t>(i));

  // The adapter's own query takes the relay's default page (100), quickly.
  auto c = connect(relay.url(), patient);
  start = std::chrono::steady_clock::now();
  auto first = c->query(rid(7), std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 100u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A query answers with what the relay stores, also blobs this connection
  // was handed before: asking again from the start yields them again.
  auto second = c->query_page(rid(7), std::nullopt, 200);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->records, 200u);
  EXPECT_EQ(second->envelopes.size(), 200u);
  EXPECT_EQ(second->envelopes.front().encrypted_blob[0], 0);
  // The temporary entries are gone.
  EXPECT_EQ(c->client().subscriptions().size(), 0u);
}

TEST(RelayAdapter, LateBackfillEndReachesOnlyItsOwnSubscription) {
  TestRelay relay;
  auto a = connect(relay.url());
  ASSERT_TRUE(a->send(envelope(rid(2), bytes_of("stored"))));
  auto b = connect(relay.url());
  auto live = b->subscribe(rid(1), std::nullopt);
  auto replay = b->subscribe(rid(2), 0);
  ASSERT_TRUE(live && replay);
  EXPECT_NE(as<TransportEvent::Envelope>((*replay)->next(10s)), nullptr);
  EXPECT_NE(as<TransportEvent::BackfillComplete>((*replay)->next(10s)), nullptr);
  EXPECT_EQ((*live)->next(300ms), std::nullopt);
  EXPECT_FALSE((*live)->ended());
}

TEST(RelayAdapter, UnreadSubscriptionOverflowsWithoutStallingTheConnection) {
  TestRelay relay;
  auto reader = connect(relay.url());
  auto publisher = connect(relay.url());
  auto idle = reader->subscribe(rid(3), std::nullopt);
  auto busy = reader->subscribe(rid(4), std::nullopt);
  ASSERT_TRUE(idle && busy);
  constexpr int N = DeliveryQueue::DEFAULT_CAPACITY + 44;
  for (int i = 0; i < N; ++i)
    ASSERT_TRUE(publisher->send(envelope(rid(3), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)})));
  // The connection keeps working while one queue is full.
  ASSERT_TRUE(publisher->send(envelope(rid(4), bytes_of("through"))));
  EXPECT_NE(as<TransportEvent::Envelope>((*busy)->next(10s)), nullptr);
  auto own = reader->send(envelope(rid(9), bytes_of("own")));
  ASSERT_TRUE(own) << own.error().to_string();

  for (int i = 0; i < static_cast<int>(DeliveryQueue::DEFAULT_CAPACITY); ++i) {
    auto e = (*idle)->next(10s);
    ASSERT_NE(as<TransportEvent::Envelope>(e), nullptr) << i;
  }
  auto report = (*idle)->next(10s);
  ASSERT_NE(as<TransportEvent::Error>(report), nullptr);
  EXPECT_EQ(as<TransportEvent::Error>(report)->error.to_string(),
            "subscription failed: delivery queue full: 44 deliveries dropped");
  // Nothing is lost: a query brings back every stored blob, the dropped ones
  // included.
  ASSERT_TRUE(reader->unsubscribe(rid(3)));
  auto rest = reader->query_page(rid(3), std::nullopt, 1000);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->envelopes.size(), static_cast<std::size_t>(N));
  EXPECT_EQ(rest->envelopes.back().encrypted_blob,
            (util::Bytes{static_cast<std::uint8_t>(N - 1), static_cast<std::uint8_t>((N - 1) >> 8)}));
}

TEST(RelayAdapter, ReconnectAfterTheRelayRestarts) {
  std::string path = ::testing::TempDir() + "relay_restart_" + std::to_string(::getpid()) + ".lmdb";
  std::filesystem::remove_all(path);
  ForkedRelay relay(path);
  auto a = connect(relay.url());
  auto stream = a->subscribe(rid(5), std::nullopt);
  ASSERT_TRUE(a->send(envelope(rid(5), bytes_of("before"))));
  relay.kill();
  // The live stream ends after what it already holds, and calls fail at once.
  EXPECT_NE(as<TransportEvent::Envelope>((*stream)->next(10s)), nullptr);
  EXPECT_EQ((*stream)->next(10s), std::nullopt);
  EXPECT_TRUE((*stream)->ended());
  for (int i = 0; i < 100 && a->is_connected(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(a->is_connected());
  EXPECT_EQ(a->send(envelope(rid(5), bytes_of("x"))).error(), TransportError::not_connected());

  relay.start();
  auto b = connect(relay.url());
  ASSERT_TRUE(b);
  auto backlog = b->query(rid(5), 0);
  ASSERT_TRUE(backlog);
  ASSERT_EQ(backlog->size(), 1u);
  EXPECT_EQ((*backlog)[0].encrypted_blob, bytes_of("before"));
  relay.kill();
  std::filesystem::remove_all(path);
  std::filesystem::remove_all(path + "-lock");
  std::filesystem::remove_all(path + ".port");
}

// The body of ForkedRelay's child process; skipped in a normal run.
TEST(ForkedRelayChild, Run) {
  const char* path = std::getenv("QOR_TEST_RELAY_CHILD");
  if (!path) GTEST_SKIP() << "runs only as the child of ForkedRelay";
  const char* port_text = std::getenv("QOR_TEST_RELAY_PORT");
  auto store = EmbeddedBlobStore::open_with_clock(path, system_clock());
  if (!store) std::_Exit(2);
  asio::io_context io;
  asio::thread_pool blocking(1);
  auto cfg = open_config();
  cfg.bind_port = static_cast<std::uint16_t>(port_text ? std::atoi(port_text) : 0);
  RelayServer server(cfg, std::make_shared<EmbeddedBlobStore>(std::move(*store)));
  auto started = server.start(io.get_executor(), blocking.get_executor());
  if (!started) std::_Exit(3);
  {
    std::string tmp = std::string(path) + ".port.tmp";
    std::ofstream(tmp) << started->port << "\n";
    std::filesystem::rename(tmp, std::string(path) + ".port");
  }
  auto work = asio::make_work_guard(io);
  io.run();  // until the parent kills this process
  std::_Exit(0);
}

TEST(RelayClient, RefsAndUrlRules) {
  TestRelay relay;
  auto c = NativeRelayClient::connect_with_bearer(relay.url(), std::nullopt, quick_options());
  ASSERT_TRUE(c);
  auto r1 = c->send_request(ClientMessage{ClientMessage::Subscribe{"ignored", rid(1), std::nullopt}});
  ASSERT_TRUE(r1);
  EXPECT_EQ(std::get<RelayMessage::Ok>(r1->value).ref, "r-1");
  auto r2 = c->send_request(ClientMessage{ClientMessage::Unsubscribe{std::nullopt, rid(1)}});
  EXPECT_EQ(std::get<RelayMessage::Ok>(r2->value).ref, "r-2");

  ClientMessage ping{ClientMessage::Ping{5}};
  assign_ref_id(ping, "r-9");
  EXPECT_EQ(ping, ClientMessage{ClientMessage::Ping{5}});

  struct Case {
    std::string url;
    std::string error;
  };
  for (const auto& [url, error] : std::vector<Case>{
           {"ws://relay.example.com:80/", "protocol error: ws:// relay URL rejected"},
           {"http://127.0.0.1:1/", "connection failed: URL scheme must be ws:// or wss://"},
           {"ws://127.0.0.1:99999/", "connection failed: invalid port in URL"},
           {"ws://user@127.0.0.1:1/", "connection failed: URL must not carry user info"},
       }) {
    auto r = NativeRelayClient::connect_with_bearer(url, std::nullopt, quick_options());
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().to_string().starts_with(error)) << url << ": " << r.error().to_string();
  }
  // The adapter checks the URL against its source first.
  auto remote = NativeRelayAdapter::connect_sourced("ws://10.0.0.1:1/", relay::RelayUrlSource::WellKnown, std::nullopt,
                                                    quick_options());
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().kind, TransportError::Kind::Protocol);
}

TEST(RelayClient, BearerSecret) {
  auto cfg = open_config();
  auto secret_bytes = primitives::random_bytes(32);
  std::string hex = util::hex_encode(secret_bytes);
  cfg.bridge_secret = util::SecretBytes::take(secret_bytes);
  TestRelay relay(cfg);
  auto without = NativeRelayClient::connect_with_bearer(relay.url(), std::nullopt, quick_options());
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().kind, TransportError::Kind::ConnectionFailed);
  auto token = [](std::string s) {
    util::Bytes b(s.begin(), s.end());
    return util::SecretBytes::take(b);
  };
  auto with = NativeRelayClient::connect_with_bearer(relay.url(), token(hex), quick_options());
  ASSERT_TRUE(with) << with.error().to_string();
  EXPECT_TRUE(with->is_connected());
  auto bad = NativeRelayClient::connect_with_bearer(relay.url(), token("abc\ndef"), quick_options());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "connection failed: bearer token contains characters not valid in HTTP header values");
}

}  // namespace
