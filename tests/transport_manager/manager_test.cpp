// The transport manager, relay selection and the relay transport provider.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../runtime_crypto/fixture.h"
#include "../transport_client/fixture.h"
#include "protocol/crypto/envelope_seal.h"
#include "transport/manager/manager.h"
#include "transport/manager/provider.h"
#include "transport/manager/selection.h"

namespace {
using namespace client_test;
using Clock = std::chrono::steady_clock;

// An adapter that answers at once, with a fixed failure when one is set.
class FakeAdapter : public TransportAdapter {
 public:
  explicit FakeAdapter(std::optional<TransportError> failure = std::nullopt) : failure_(std::move(failure)) {}
  void async_send(const OuterEnvelope& e, Callback<BlobId> done) override {
    ++sends;
    if (failure_) return done(tl::unexpected(*failure_));
    done(BlobId::from_sha256(*e.to_bytes()));
  }
  void async_subscribe(const RoutingId&, std::optional<std::uint64_t>,
                       Callback<std::unique_ptr<TransportEventStream>> done) override {
    done(tl::unexpected(TransportError::not_supported("fake")));
  }
  void async_unsubscribe(const RoutingId&, Callback<void> done) override { done({}); }
  void async_query(const RoutingId&, std::optional<std::uint64_t>, Callback<std::vector<OuterEnvelope>> done) override {
    if (failure_) return done(tl::unexpected(*failure_));
    done(std::vector<OuterEnvelope>{});
  }
  void async_delete(const BlobId&, Callback<void> done) override {
    ++deletes;
    if (failure_) return done(tl::unexpected(*failure_));
    done({});
  }
  void record_heartbeat_received() override {}
  int sends = 0, deletes = 0;

 private:
  std::optional<TransportError> failure_;
};

struct ProfileEnv {
  explicit ProfileEnv(const char* p) { ::setenv("QOR_TRANSPORT_PROFILE", p, 1); }
  ~ProfileEnv() { ::unsetenv("QOR_TRANSPORT_PROFILE"); }
};

std::unique_ptr<TransportManager> manager_of(int n) {
  auto m = std::make_unique<TransportManager>();
  for (int i = 0; i < n; ++i) m->add_adapter(std::make_unique<FakeAdapter>(), "wss://relay" + std::to_string(i));
  return m;
}

TEST(TransportManager, RelaySetsRotateAndFollowScores) {
  ProfileEnv env("desktop");
  auto m = manager_of(4);
  EXPECT_EQ(*m->assign_relay_set("a"), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(*m->assign_relay_set("b"), (std::vector<std::size_t>{3, 0, 1}));
  EXPECT_EQ(*m->assign_relay_set("c"), (std::vector<std::size_t>{2, 3, 0}));
  EXPECT_EQ(m->get_reliability_score(7), std::nullopt);

  // Suppression downgrades arrive keyed by relay URL and land on that adapter's record.
  auto fresh = manager_of(4);
  for (int i = 0; i < 3; ++i) fresh->update_score("wss://relay1", ScoreEvent{ScoreEvent::DeliveryFailed{}});
  auto score = fresh->get_reliability_score(1);
  ASSERT_TRUE(score);
  EXPECT_NEAR(score->delivery_success_rate, 0.343, 1e-12);
  EXPECT_EQ(score->total_failures, 3u);
  EXPECT_EQ(*fresh->assign_relay_set("ctx"), (std::vector<std::size_t>{0, 2, 3}));
  // A key that names no adapter keeps its own record.
  fresh->update_score("wss://elsewhere", ScoreEvent{ScoreEvent::DeliveryFailed{}});
  EXPECT_DOUBLE_EQ(fresh->get_reliability_score(0)->delivery_success_rate, 1.0);

  TransportManager empty;
  EXPECT_EQ(empty.assign_relay_set("x").error(), TransportError::not_connected());
  EXPECT_EQ(empty.send(envelope(rid(1), {1})).error(), TransportError::not_connected());
}

TEST(TransportManager, BudgetEvictsLeastRecentlyUsedAndReindexes) {
  {
    ProfileEnv env("constrained");
    auto m = manager_of(2);
    EXPECT_TRUE(m->add_adapter(std::make_unique<FakeAdapter>(), "wss://relay2"));
    EXPECT_EQ(m->adapter_count(), 2u);
    EXPECT_EQ(m->assign_relay_set("x")->size(), 1u);
  }
  {
    ProfileEnv mobile("Mobile");
    EXPECT_EQ(manager_of(5)->assign_relay_set("x")->size(), 2u);
  }
  ProfileEnv env("desktop");
  auto m = manager_of(4);
  m->set_max_connections(4);
  ASSERT_EQ(*m->assign_relay_set("a"), (std::vector<std::size_t>{0, 1, 2}));
  m->update_score("2", ScoreEvent{ScoreEvent::DeliveryFailed{}});
  m->add_subscription(1, rid(1));
  m->add_subscription(2, rid(2));
  auto now = Clock::now();
  for (std::size_t i = 0; i < 4; ++i) m->set_last_used(i, now);
  m->set_last_used(1, now - 1h);
  auto report = m->add_adapter(std::make_unique<FakeAdapter>(), "wss://relay4");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->evicted, 1u);
  EXPECT_EQ(report->migrated_to, 0u);
  EXPECT_EQ(report->affected_subscriptions, std::vector<RoutingId>{rid(1)});
  // Former indices 2 and 3 are now 1 and 2 everywhere.
  EXPECT_EQ(*m->relay_set("a"), (std::vector<std::size_t>{0, 1}));
  EXPECT_DOUBLE_EQ(m->get_reliability_score(1)->delivery_success_rate, 0.7);
  EXPECT_EQ(m->subscriptions_of(0), std::vector<RoutingId>{rid(1)});
  EXPECT_EQ(m->subscriptions_of(1), std::vector<RoutingId>{rid(2)});
  EXPECT_EQ(m->relay_url(1), "wss://relay2");
  EXPECT_EQ(m->relay_url(3), "wss://relay4");
  // URL-keyed downgrades follow the adapter to its new index.
  m->update_score("wss://relay3", ScoreEvent{ScoreEvent::DeliveryFailed{}});
  EXPECT_DOUBLE_EQ(m->get_reliability_score(2)->delivery_success_rate, 0.7);
}

TEST(TransportManager, EvictionMovesSubscriptionsAndShiftsIndices) {
  ProfileEnv env("constrained");
  auto m = manager_of(2);  // budget 2
  auto now = Clock::now();
  m->set_last_used(0, now);
  m->set_last_used(1, now - 1h);
  m->add_subscription(1, rid(9));
  ASSERT_EQ(*m->assign_relay_set("ctx"), std::vector<std::size_t>{0});
  // Make index 1 part of a set so that its subscriptions have somewhere to go.
  m->update_score("1", ScoreEvent{ScoreEvent::DeliveryFailed{}});
  auto report = m->add_adapter(std::make_unique<FakeAdapter>(), "wss://new");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->evicted, 1u);
  EXPECT_EQ(report->affected_subscriptions, std::vector<RoutingId>{rid(9)});
  EXPECT_EQ(m->adapter_count(), 2u);
  EXPECT_EQ(m->relay_url(1), "wss://new");
  // The new adapter has a fresh record; the evicted one's record is gone.
  EXPECT_DOUBLE_EQ(m->get_reliability_score(1)->delivery_success_rate, 1.0);
  // Traffic goes through index 0.
  auto sent = m->send(envelope(rid(1), {1}));
  EXPECT_TRUE(sent);
}

TEST(RelayTransportDiscovery, LifetimeAndCapacity) {
  RelayTransportDiscovery d;
  auto t0 = Clock::now();
  d.store("wss://a", DiscoveredTransports{std::vector<std::string>{"quic"}}, t0);
  EXPECT_TRUE(d.cached("wss://a", t0 + 299s));
  EXPECT_FALSE(d.cached("wss://a", t0 + 300s));
  for (int i = 0; i < 300; ++i) d.store("wss://" + std::to_string(i), {}, t0);
  EXPECT_EQ(d.size(), RelayTransportDiscovery::CAPACITY);
}

TEST(TransportSelector, QuicDecision) {
  TransportSelector s;
  using Names = std::optional<std::vector<std::string>>;
  EXPECT_TRUE(s.should_try_quic("WSS://relay", Names{{"QUIC"}}));
  EXPECT_FALSE(s.should_try_quic("ws://relay", Names{{"quic"}}));
  EXPECT_FALSE(s.should_try_quic("wss://relay", Names{{"quic "}}));
  EXPECT_FALSE(s.should_try_quic("wss://relay", Names{{"quicx"}}));
  EXPECT_FALSE(s.should_try_quic("wss://relay", Names{}));
  EXPECT_FALSE(s.should_try_quic("wss://relay", Names{std::vector<std::string>{}}));
  s.suppress_quic("wss://relay");
  EXPECT_FALSE(s.should_try_quic("wss://relay", Names{{"quic"}}));
}

TEST(TransportSelector, ConnectsWithProfileAndBoundsTheDial) {
  TestRelay relay;
  TransportSelector s;
  s.suppress_quic(relay.url());
  auto desktop = s.select_and_connect_discovering_with_suppression({relay.url()}, TransportProfile::Desktop,
                                                                   quick_options());
  ASSERT_TRUE(desktop) << desktop.error().to_string();
  EXPECT_TRUE(desktop->second);
  EXPECT_FALSE(s.is_quic_suppressed(relay.url()));  // a cache miss clears it
  s.suppress_quic(relay.url());
  auto constrained = s.select_and_connect_discovering_with_suppression({relay.url()}, TransportProfile::Constrained,
                                                                       quick_options());
  ASSERT_TRUE(constrained);
  EXPECT_FALSE(constrained->second);
  EXPECT_TRUE(s.is_quic_suppressed(relay.url()));  // a hit leaves it
  auto refused = s.select_and_connect_discovering_with_suppression({"ws://192.0.2.1:9/"}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TransportError::Kind::Protocol);
  EXPECT_TRUE(s.discovery().cached("ws://192.0.2.1:9/"));
  // A relay that accepts and never finishes the handshake costs one connect time-out.
  ScriptedServer mute([](tcp::socket&, std::atomic<bool>& stop) {
    while (!stop) std::this_thread::sleep_for(10ms);
  });
  ClientOptions o;
  o.connect_timeout = 300ms;
  auto start = Clock::now();
  auto hung = s.select_and_connect_with_bearer(std::nullopt, {mute.url()}, std::nullopt, o);
  ASSERT_FALSE(hung);
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(RelayTransportProvider, SealedMessageTravelsUnchangedAndOpens) {
  using namespace qor::runtime::crypto::mls::testing;
  Member alice{"alice"}, bob{"bob"};
  auto id = ctx_id(0xab);
  ASSERT_TRUE(alice.provider->create_mls_group(id));
  join(alice, bob, id);
  ASSERT_TRUE(alice.provider->distribute_sender_key(id, bob.did));
  deliver_sender_key(alice, bob, id);

  TestRelay relay;
  std::shared_ptr<TransportAdapter> sender = connect(relay.url());
  auto receiver = connect(relay.url());
  RelayTransportProvider provider(sender);
  EXPECT_TRUE(provider.is_connected());

  RoutingId to = rid(0x31);
  auto sealed = alice.provider->seal(id, envelope(id, alice.did, "through the relay"), ROUTING, 60);
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  auto stream = receiver->subscribe(to, std::nullopt);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(provider.send_message(to, *sealed));
  auto got = (*stream)->next(10s);
  ASSERT_NE(as<TransportEvent::Envelope>(got), nullptr);
  const auto& env = as<TransportEvent::Envelope>(got)->envelope;
  EXPECT_EQ(env.routing_id, util::Bytes(to.begin(), to.end()));  // re-addressed to the fan-out's routing id
  auto opened = bob.provider->open(id, qor::runtime::crypto::mls::context_key(id), *env.to_bytes());
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto* message = std::get_if<qor::runtime::crypto::mls::provider::OpenedEnvelope>(&*opened);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->envelope.payload, util::Bytes(std::string_view("through the relay").begin(),
                                                   std::string_view("through the relay").end()));

  // Bytes that are not a sealed envelope are refused, not wrapped.
  auto junk = provider.send_message(to, util::Bytes{1, 2, 3});
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().to_string().starts_with("transport operation failed: sealed message is not an outer envelope"))
      << junk.error().to_string();
}

TEST(RelayTransportProvider, PublishAndDeleteAContextMarker) {
  TestRelay relay;
  std::shared_ptr<TransportAdapter> adapter = connect(relay.url());
  RelayTransportProvider provider(adapter);
  std::array<std::uint8_t, 32> context{};
  context.fill(0x5c);
  ASSERT_TRUE(provider.publish_context(context));
  auto reader = connect(relay.url());
  RoutingId as_routing;
  std::copy(context.begin(), context.end(), as_routing.begin());
  auto listed = reader->query(as_routing, std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].encrypted_blob, util::Bytes{0x00});
  EXPECT_EQ((*listed)[0].blob_ttl, 3600u);
  // Deleting removes the stored marker itself.
  ASSERT_TRUE(provider.delete_published(context));
  auto again = connect(relay.url());
  EXPECT_TRUE(again->query(as_routing, std::nullopt)->empty());

  // Key packages go to the identity's key-package routing id.
  util::Bytes identity{'d', 'i', 'd'};
  ASSERT_TRUE(provider.publish_key_package(identity, util::Bytes{7, 7}));
  auto kp_id = qor::protocol::crypto::envelope_seal::derive_key_package_routing_id("did");
  auto kp = again->query(kp_id, std::nullopt);
  ASSERT_TRUE(kp);
  ASSERT_EQ(kp->size(), 1u);
  EXPECT_EQ((*kp)[0].encrypted_blob, (util::Bytes{7, 7}));
}

TEST(RelayTransportProvider, FailuresCarryTheTransportText) {
  auto failing = std::make_shared<FakeAdapter>(TransportError::timeout());
  RelayTransportProvider provider(failing);
  std::array<std::uint8_t, 32> context{};
  EXPECT_EQ(provider.publish_context(context).error().to_string(), "transport operation failed: timeout");
  EXPECT_EQ(provider.delete_published(context).error().to_string(), "transport operation failed: timeout");
  EXPECT_EQ(provider.publish_key_package(util::Bytes{1}, util::Bytes{2}).error().to_string(),
            "transport operation failed: timeout");
  int sends = failing->sends;
  EXPECT_EQ(provider.send_to_routing_id(rid(1), util::Bytes{1}).error().to_string(),
            "transport operation failed: send_to_routing_id not supported");
  EXPECT_EQ(failing->sends, sends);
}

}  // namespace
