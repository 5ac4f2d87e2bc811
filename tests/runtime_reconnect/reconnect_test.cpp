// Reconnection after time offline, with real members over the project's
// relay on loopback: what a member missed while offline reaches it once, in
// order, through the tier its time offline picks; a failed fetch loses
// nothing and leaves the context flagged.
#include "runtime/reconnect/driver.h"

#include "support/relay_group.h"

#include "runtime/lifecycle/handlers.h"

#include <future>

namespace qor::runtime::reconnect {
namespace {

namespace asio = boost::asio;
using messaging::testing::Group;
using messaging::testing::Node;
using protocol::context::ContextError;

// Hands a context's commits and key distributions to the relay.
struct RelayBlobSink final : lifecycle::ContextBlobSink {
  explicit RelayBlobSink(std::shared_ptr<transport::TransportAdapter> a) : adapter(std::move(a)) {}
  lifecycle::Result<void> deliver(const std::string&, const lifecycle::ContextBlob& blob, std::uint32_t) override {
    if (refuse) return tl::unexpected(ContextError::transport("relay refused the blob"));
    auto env = OuterEnvelope::from_bytes(blob.bytes);
    if (!env) return tl::unexpected(ContextError::transport(env.error().message()));
    auto sent = adapter->send(*env);
    if (!sent) return tl::unexpected(ContextError::transport(sent.error().to_string()));
    return {};
  }
  std::shared_ptr<transport::TransportAdapter> adapter;
  std::atomic<bool> refuse{false};
};

// A relay source whose queries can be made to fail or to stall.
struct ScriptedSource final : StoredBlobSource {
  explicit ScriptedSource(std::shared_ptr<StoredBlobSource> inner) : inner(std::move(inner)) {}
  asio::awaitable<tl::expected<std::vector<OuterEnvelope>, std::string>> query(
      const RoutingId& routing_id, std::optional<std::uint64_t> since) override {
    const int call = calls++;
    if (call == fail_at) co_return tl::unexpected(std::string("not connected"));
    if (stall) {
      // Far longer than any tier's limit; cancelled with the tier.
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(20));
      auto waiting = t.async_wait(asio::use_awaitable);
      co_await std::move(waiting);
    }
    auto querying = inner->query(routing_id, since);
    co_return co_await std::move(querying);
  }
  std::shared_ptr<StoredBlobSource> inner;
  std::atomic<int> calls{0};
  int fail_at = -1;
  bool stall = false;
};

// A time source whose every deadline has already passed.
struct ExpiredTime final : actor::TimeSource {
  actor::Millis now() const override { return actor::Millis(0); }
  asio::awaitable<void> sleep_until(actor::Millis) override { co_return; }
};

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class ReconnectWorld {
 public:
  ReconnectWorld()
      : group(2, [](Group&, const Node&, context::state::ContextSnapshot& s) { s.needs_reconnect = true; },
              relay.url(), [this](Node& n) { return lifecycle_for(n); }) {
    group.announce_all();
    for (auto& n : group.nodes) n->sink->take();
    // Bob's connection after coming back, before he subscribes anything.
    transport::native::ClientOptions o;
    o.connect_timeout = std::chrono::seconds(10);
    o.request_timeout = std::chrono::seconds(10);
    auto a = transport::native::NativeRelayAdapter::connect_sourced(relay.url(), transport::relay::RelayUrlSource::Explicit,
                                                                    std::nullopt, o);
    EXPECT_TRUE(a) << (a ? "" : a.error().to_string());
    if (a) fetcher = std::shared_ptr<transport::native::NativeRelayAdapter>(std::move(*a));
  }

  Node& alice() { return *group.nodes[0]; }
  Node& bob() { return *group.nodes[1]; }

  std::shared_ptr<actor::FamilyHandlers> lifecycle_for(Node& n) {
    auto identities = std::make_shared<lifecycle::Identities>();
    identities->add(lifecycle::LocalIdentity{n.did, n.provider, nullptr, {}, nullptr});
    auto sink = std::make_shared<RelayBlobSink>(n.adapter);
    sinks[n.did] = sink;
    return std::make_shared<lifecycle::LifecycleHandlers>(lifecycle::LifecycleServices{identities, nullptr, sink, nullptr});
  }

  template <class T>
  T run_bounded(asio::awaitable<T> task) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    asio::co_spawn(executor::worker_executor(*group.rt), std::move(task), [done](std::exception_ptr e, T v) {
      if (e)
        done->set_exception(e);
      else
        done->set_value(std::move(v));
    });
    // As the fixture's asks: one nudge of the hand-driven time after a quiet spell, a minute at most.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) group.time->advance(actor::HANDLER_BUDGET);
    if (result.wait_for(std::chrono::seconds(50)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within a minute";
      std::abort();
    }
    return result.get();
  }

  // Alice's Update commit, issued through her context's actor.
  void alice_commits() {
    auto [tx, rx] = actor::make_reply<lifecycle::Result<util::Bytes>>();
    actor::ContextCommand c{lifecycle::lifecycle_command(lifecycle::OP_ISSUE_MLS_UPDATE, group.context_id,
                                                         lifecycle::MlsUpdateRequest{std::move(tx)})};
    ASSERT_TRUE(group.run(alice().sup->dispatch(group.context_id, std::move(c), "test")));
    auto r = rx.receive_blocking();
    ASSERT_TRUE(r && *r);
  }

  ReconnectReport reconnect(std::shared_ptr<StoredBlobSource> source, std::optional<std::uint64_t> offline_secs,
                            std::shared_ptr<actor::TimeSource> time = nullptr) {
    DriverConfig config;
    config.identity_did = bob().did;
    config.supervisor = bob().sup;
    config.relay = std::move(source);
    config.signing_key = bob().seed;
    config.time = std::move(time);
    config.snapshot_keys = [](std::string_view did) -> std::optional<std::array<std::uint8_t, 32>> {
      auto k = messaging::testing::keys()->resolve(did, did::SigningKeyId::Active);
      if (!k) return std::nullopt;
      return *k;
    };
    ReconnectRequest request;
    request.context_ids = {group.context_id};
    request.now_secs = unix_now();
    if (offline_secs) request.last_relay_contacts[group.context_id] = request.now_secs - *offline_secs;
    return run_bounded(reconnect_contexts_no_drain(std::move(config), std::move(request)));
  }

  // A snapshot of the context signed by Alice, stored under the context's routing id.
  days_offline::ContextSnapshot publish_snapshot(std::uint64_t mls_epoch) {
    days_offline::ContextSnapshot snap;
    snap.context_id = group.context_id;
    snap.timestamp = unix_now();
    snap.mls_epoch = mls_epoch;
    snap.creator_did = alice().did;
    snap.sequence = mls_epoch;
    auto signed_bytes = days_offline::signing_bytes(snap);
    EXPECT_TRUE(signed_bytes);
    snap.signature = *primitives::ed25519_sign(alice().seed.view(), *signed_bytes);
    auto bytes = days_offline::encode(snap);
    EXPECT_TRUE(bytes);
    auto env = protocol::envelope::outer::create_outer_envelope(
        protocol::context::context_routing_id(group.context_id), std::nullopt, 300, *bytes);
    EXPECT_TRUE(env);
    EXPECT_TRUE(alice().adapter->send(*env));
    return snap;
  }

  std::shared_ptr<StoredBlobSource> relay_source() {
    return std::make_shared<AdapterBlobSource>(fetcher, *group.rt);
  }

  bool needs_reconnect(Node& n) {
    auto [tx, rx] = actor::make_reply<lifecycle::Result<bool>>();
    actor::ContextCommand c = actor::QueriesCommand{actor::queries::NeedsReconnect{std::move(tx)}};
    EXPECT_TRUE(group.run(n.sup->dispatch(group.context_id, std::move(c), "test")));
    auto r = rx.receive_blocking();
    return r && *r && **r;
  }

  std::vector<std::string> texts(Node& n) {
    std::vector<std::string> out;
    for (auto& item : n.sink->take()) {
      EXPECT_EQ(item.sender, alice().did);
      out.push_back(item.text);
    }
    return out;
  }

  messaging::testing::TestRelay relay;
  std::map<std::string, std::shared_ptr<RelayBlobSink>> sinks;
  Group group;
  std::shared_ptr<transport::native::NativeRelayAdapter> fetcher;
};

struct TierCase {
  const char* name;
  std::optional<std::uint64_t> offline_secs;
  const char* tier;
  const char* outcome;
};

class ReconnectTier : public ::testing::TestWithParam<TierCase> {};

// While Bob is offline Alice sends, commits, and sends again. Fetches that
// fail at either place Bob's blobs wait deliver nothing and leave the flag;
// the next run delivers everything once and in order, clears the flag, and
// a further run finds nothing new.
TEST_P(ReconnectTier, MissedMessagesArriveOnceAndInOrder) {
  const auto& tc = GetParam();
  ReconnectWorld w;
  const std::vector<std::string> sent = {"one", "two", "three", "four", "five"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.group.send(w.alice(), sent[i]));
  w.alice_commits();
  for (int i = 3; i < 5; ++i) ASSERT_TRUE(w.group.send(w.alice(), sent[i]));

  for (int fail_at : {0, 1}) {
    auto source = std::make_shared<ScriptedSource>(w.relay_source());
    source->fail_at = fail_at;
    auto report = w.reconnect(source, tc.offline_secs);
    ASSERT_EQ(report.contexts.size(), 1u);
    EXPECT_EQ(report.contexts[0].tier, tc.tier);
    EXPECT_EQ(report.contexts[0].outcome, "failed") << fail_at;
    EXPECT_NE(report.contexts[0].reason.find("not connected"), std::string::npos) << report.contexts[0].reason;
    EXPECT_FALSE(report.contexts[0].needs_reconnect_cleared);
    EXPECT_TRUE(w.texts(w.bob()).empty());
    EXPECT_TRUE(w.needs_reconnect(w.bob()));
  }

  auto report = w.reconnect(w.relay_source(), tc.offline_secs);
  ASSERT_EQ(report.contexts.size(), 1u);
  const auto& r = report.contexts[0];
  EXPECT_EQ(r.tier, tc.tier);
  EXPECT_EQ(r.outcome, tc.outcome) << r.reason;
  EXPECT_TRUE(r.needs_reconnect_cleared);
  EXPECT_FALSE(w.needs_reconnect(w.bob()));
  EXPECT_EQ(w.texts(w.bob()), sent);
  if (std::string(tc.tier) == "short") {
    EXPECT_EQ(r.epochs_caught_up, 1u);
    EXPECT_TRUE(r.mls_update_issued);
  }

  auto again = w.reconnect(w.relay_source(), tc.offline_secs);
  EXPECT_EQ(again.contexts[0].outcome, tc.outcome) << again.contexts[0].reason;
  EXPECT_TRUE(w.texts(w.bob()).empty());
}

INSTANTIATE_TEST_SUITE_P(Tiers, ReconnectTier,
                         ::testing::Values(TierCase{"hours", 3'600, "short", "fully_caught_up"},
                                           TierCase{"no_contact_known", std::nullopt, "short", "fully_caught_up"},
                                           TierCase{"days", 2 * 86'400, "extended", "fully_caught_up"},
                                           TierCase{"weeks", 30 * 86'400, "long", "reset"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A weeks-offline pass that outlives its limit fails and leaves the flag;
// an Update commit that cannot reach the relay does not count as issued.
TEST(Reconnect, LimitsAndUnpublishedUpdates) {
  ReconnectWorld w;
  ASSERT_TRUE(w.group.send(w.alice(), "missed"));

  auto stalled = std::make_shared<ScriptedSource>(w.relay_source());
  stalled->stall = true;
  auto timed_out = w.reconnect(stalled, 30 * 86'400, std::make_shared<ExpiredTime>());
  EXPECT_EQ(timed_out.contexts[0].outcome, "failed");
  EXPECT_EQ(timed_out.contexts[0].reason, "Tier 3 re-join failed: reset welcome timeout for context " +
                                              w.group.context_id + " (waited 30s)");
  EXPECT_TRUE(w.needs_reconnect(w.bob()));

  w.sinks[w.bob().did]->refuse = true;
  auto report = w.reconnect(w.relay_source(), 60);
  EXPECT_EQ(report.contexts[0].outcome, "fully_caught_up") << report.contexts[0].reason;
  EXPECT_FALSE(report.contexts[0].mls_update_issued);
  EXPECT_EQ(w.texts(w.bob()), std::vector<std::string>{"missed"});
}

// Days offline: a relay snapshot signed by a member is checked and kept; one
// that shows an epoch the context did not reach keeps the context flagged,
// and what was stored is delivered either way.
TEST(Reconnect, DaysOfflineSnapshotIsCheckedAndKept) {
  ReconnectWorld w;
  ASSERT_TRUE(w.group.send(w.alice(), "before"));
  w.publish_snapshot(6);
  auto behind = w.reconnect(w.relay_source(), 2 * 86'400);
  EXPECT_EQ(behind.contexts[0].outcome, "failed");
  EXPECT_NE(behind.contexts[0].reason.find("show epoch 6"), std::string::npos) << behind.contexts[0].reason;
  EXPECT_TRUE(w.needs_reconnect(w.bob()));
  EXPECT_EQ(w.texts(w.bob()), std::vector<std::string>{"before"});

  auto current = w.publish_snapshot(1);
  auto report = w.reconnect(w.relay_source(), 2 * 86'400);
  EXPECT_EQ(report.contexts[0].outcome, "fully_caught_up") << report.contexts[0].reason;
  ASSERT_TRUE(report.contexts[0].snapshot);
  EXPECT_EQ(*report.contexts[0].snapshot, current);
  EXPECT_FALSE(w.needs_reconnect(w.bob()));
}

// Only an identity this instance holds, and only for the contexts it runs.
TEST(Reconnect, RefusesIdentitiesNotHeld) {
  ReconnectWorld w;
  ASSERT_TRUE(w.group.send(w.alice(), "private"));
  DriverConfig config;
  config.identity_did = w.alice().did;  // not held by Bob's instance
  config.supervisor = w.bob().sup;
  config.relay = w.relay_source();
  ReconnectRequest request;
  request.context_ids = {w.group.context_id};
  request.now_secs = unix_now();
  auto report = w.run_bounded(reconnect_contexts_no_drain(std::move(config), std::move(request)));
  EXPECT_EQ(report.contexts[0].outcome, "failed");
  EXPECT_TRUE(w.texts(w.bob()).empty());
  EXPECT_TRUE(w.needs_reconnect(w.bob()));
}

}  // namespace
}  // namespace qor::runtime::reconnect
