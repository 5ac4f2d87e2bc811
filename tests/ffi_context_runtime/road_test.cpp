#include "ffi/context_runtime/road.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "ffi/context_runtime/instance_runtime.h"
#include "platform/in_memory_storage.h"
#include "primitives/primitives.h"
#include "protocol/envelope/outer.h"
#include "runtime/executor/runtime.h"
#include "transport/client/traits.h"

namespace qor::ffi::context_runtime {
namespace {

namespace outer = protocol::envelope::outer;

// The outer envelope of `text` addressed to `rid`.
outer::OuterEnvelope road_test_envelope(const RoutingId& rid, const std::string& text) {
  auto env = outer::create_outer_envelope(util::ByteView(rid.data(), rid.size()), std::nullopt, 300,
                                          util::Bytes(text.begin(), text.end()));
  return std::move(*env);
}

std::string road_test_text(util::ByteView bytes) {
  auto env = outer::OuterEnvelope::from_bytes(bytes);
  if (!env) return "<not an envelope>";
  return std::string(env->encrypted_blob.begin(), env->encrypted_blob.end());
}

RoutingId road_test_rid(std::uint8_t b) {
  RoutingId r{};
  r.fill(b);
  return r;
}

// A subscription whose events are scripted up front.
class ScriptedStream final : public transport::TransportEventStream {
 public:
  explicit ScriptedStream(std::deque<transport::TransportEvent> events) : events_(std::move(events)) {}
  std::optional<transport::TransportEvent> next(std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mu_);
    if (events_.empty()) {
      std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(1)));
      return std::nullopt;
    }
    auto e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  bool ended() const override { return false; }

 private:
  std::mutex mu_;
  std::deque<transport::TransportEvent> events_;
};

// A relay that stores what it was given and answers each subscription with
// what is stored after its `since`; the first subscription of a routing id
// overflows after `before_overflow` deliveries.
class OverflowingRelay final : public transport::TransportAdapter {
 public:
  struct Stored {
    std::uint64_t at;
    std::string text;
  };
  OverflowingRelay(RoutingId rid, std::vector<Stored> stored, std::size_t before_overflow)
      : rid_(rid), stored_(std::move(stored)), before_overflow_(before_overflow) {}

  void async_subscribe(const RoutingId& routing_id, std::optional<std::uint64_t> since,
                       Callback<std::unique_ptr<transport::TransportEventStream>> done) override {
    std::deque<transport::TransportEvent> events;
    bool first = false;
    {
      std::lock_guard lock(mu_);
      subscribed_since_.push_back(since.value_or(0));
      first = subscribed_since_.size() == 1;
    }
    std::size_t n = 0;
    for (const auto& s : stored_) {
      if (s.at <= since.value_or(0)) continue;
      if (first && n == before_overflow_) {
        events.push_back({transport::TransportEvent::Error{
            transport::TransportError::subscription_failed("delivery queue full: 3 deliveries dropped")}});
        break;
      }
      events.push_back({transport::TransportEvent::Envelope{road_test_envelope(routing_id, s.text)}});
      ++n;
    }
    if (!first || n < before_overflow_) events.push_back({transport::TransportEvent::BackfillComplete{}});
    done(std::unique_ptr<transport::TransportEventStream>(std::make_unique<ScriptedStream>(std::move(events))));
  }
  void async_unsubscribe(const RoutingId&, Callback<void> done) override { done(transport::TransportResult<void>{}); }
  void async_send(const transport::OuterEnvelope&, Callback<transport::BlobId> done) override {
    done(tl::unexpected(transport::TransportError::not_supported("scripted relay")));
  }
  void async_query(const RoutingId&, std::optional<std::uint64_t>,
                   Callback<std::vector<transport::OuterEnvelope>> done) override {
    done(tl::unexpected(transport::TransportError::not_supported("scripted relay")));
  }
  void async_delete(const transport::BlobId&, Callback<void> done) override {
    done(tl::unexpected(transport::TransportError::not_supported("scripted relay")));
  }
  void record_heartbeat_received() override {}

  std::vector<std::uint64_t> subscribed_since() const {
    std::lock_guard lock(mu_);
    return subscribed_since_;
  }

 private:
  RoutingId rid_;
  std::vector<Stored> stored_;
  std::size_t before_overflow_;
  mutable std::mutex mu_;
  std::vector<std::uint64_t> subscribed_since_;
};

// What the pump handed on, in order.
struct Handed {
  std::mutex mu;
  std::vector<std::string> texts;
  void add(const util::Bytes& b) {
    std::lock_guard lock(mu);
    texts.push_back(road_test_text(b));
  }
  std::vector<std::string> wait_for(std::size_t n) {
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard lock(mu);
        if (texts.size() >= n) return texts;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lock(mu);
    return texts;
  }
};

struct RoadRig {
  std::unique_ptr<qor::runtime::executor::Runtime> rt =
      std::move(*qor::runtime::executor::Runtime::create({.workers = 1, .blocking_threads = 1}));
  std::shared_ptr<RoadTransport> road = std::make_shared<RoadTransport>(*rt);
};

// The relay dropped deliveries of a subscription: the pump subscribes again
// from before the last moment its queue stood empty and hands every stored
// blob on exactly once, in the relay's order.
TEST(InboundPump, AnOverflowedSubscriptionFetchesWhatItMissedOnce) {
  RoadRig rig;
  const auto rid = road_test_rid(7);
  std::vector<OverflowingRelay::Stored> stored;
  for (int i = 0; i < 6; ++i) stored.push_back({1000 + static_cast<std::uint64_t>(i), "m" + std::to_string(i)});
  auto relay = std::make_shared<OverflowingRelay>(rid, stored, 2);
  rig.road->set_relay(relay);
  Handed handed;
  InboundPump pump(rig.road, [&](const std::string& ctx, util::Bytes b) {
    EXPECT_EQ(ctx, "ctx");
    handed.add(b);
  });
  pump.watch("ctx", {rid}, 999);
  EXPECT_EQ(handed.wait_for(6), (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5"}));
  ASSERT_TRUE(pump.wait_receiving("ctx", std::chrono::seconds(10)));
  EXPECT_EQ(pump.refetches(), 1u);
  EXPECT_EQ(pump.handed(), 6u);
  const auto since = relay->subscribed_since();
  ASSERT_GE(since.size(), 2u);
  EXPECT_EQ(since[0], 999u);
  // Never emptied before it overflowed: from before the subscription's own start.
  EXPECT_EQ(since[1], 999u - InboundPump::REFETCH_SLACK_SECS);
}

// The pump follows the transport: after a switch from a relay to the
// process hub, what arrives on the hub is handed on.
TEST(InboundPump, FollowsAChangeOfTransport) {
  RoadRig rig;
  const auto rid = road_test_rid(9);
  auto relay = std::make_shared<OverflowingRelay>(rid, std::vector<OverflowingRelay::Stored>{{5, "over the relay"}}, 99);
  rig.road->set_relay(relay);
  Handed handed;
  InboundPump pump(rig.road, [&](const std::string&, util::Bytes b) { handed.add(b); });
  pump.watch("ctx", {rid}, 0);
  ASSERT_EQ(handed.wait_for(1), std::vector<std::string>{"over the relay"});

  rig.road->set_local();
  auto sender = process_local_hub()->open_endpoint();
  // The pump subscribes on the hub on its next round; send until it has.
  std::vector<std::string> got;
  for (int i = 0; i < 2000 && got.size() < 2; ++i) {
    process_local_hub()->send(sender, rid, *road_test_envelope(rid, "over the hub " + std::to_string(i)).to_bytes());
    got = handed.wait_for(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "over the relay");
  EXPECT_EQ(got[1].rfind("over the hub ", 0), 0u) << got[1];
}

// The pump's owner may go away inside a delivery (the callback held the last
// reference): the pump is destroyed on its own thread, which then ends
// without touching it (AddressSanitizer watches).
TEST(InboundPump, MayBeDestroyedFromInsideADelivery) {
  RoadRig rig;
  rig.road->set_local();
  const auto rid = road_test_rid(11);
  auto pump = std::make_shared<std::unique_ptr<InboundPump>>();
  std::atomic<int> deliveries{0};
  std::atomic<bool> destroyed{false};
  *pump = std::make_unique<InboundPump>(rig.road, [pump, &deliveries, &destroyed](const std::string&, util::Bytes) {
    ++deliveries;
    pump->reset();  // the last owner lets go, on the pump's own thread
    destroyed = true;
  });
  (*pump)->watch("ctx", {rid}, 0);
  auto sender = process_local_hub()->open_endpoint();
  for (int i = 0; i < 2000 && !destroyed; ++i) {
    process_local_hub()->send(sender, rid, *road_test_envelope(rid, "last " + std::to_string(i)).to_bytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(destroyed);
  // Nothing is handed on after the pump went, though more was sent.
  for (int i = 0; i < 3; ++i)
    process_local_hub()->send(sender, rid, *road_test_envelope(rid, "after " + std::to_string(i)).to_bytes());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(deliveries.load(), 1);
  pump.reset();
}

// The road's refusals before anything runs: closing a context the runtime
// does not run, closing as an identity it does not hold, reconnecting
// without a relay.
TEST(InstanceRuntimeRoad, RefusesWhatItCannotDo) {
  auto rt = std::move(*qor::runtime::executor::Runtime::create({.workers = 2, .blocking_threads = 2}));
  struct HeldOne final : KeySource {
    bool holds(const std::string& did) const override { return did == "did:dht:held"; }
    tl::expected<util::Bytes, std::string> sign(const std::string&, did::SigningKeyId, util::ByteView) const override {
      return tl::unexpected(std::string("no keys"));
    }
    tl::expected<did::PublicKey, std::string> resolve_key(const std::string& did, did::SigningKeyId) const override {
      return tl::unexpected("DID not found: " + did);
    }
  };
  InstanceRuntimeOptions o;
  o.runtime = rt.get();
  o.keys = std::make_shared<HeldOne>();
  o.storage = std::make_shared<platform::InMemoryStorage>();
  o.families = main_road_families;
  auto ir = *InstanceRuntime::create(std::move(o));
  const std::string unknown(64, 'a');
  const std::string not_running =
      "context not registered: binding \u2014 no actor registered for context_id `" + unknown + "`";
  struct Case {
    std::string name;
    tl::expected<void, std::string> got;
    std::string error;
  };
  auto as_void = [](auto r) -> tl::expected<void, std::string> {
    if (!r) return tl::unexpected(r.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"close of an unknown context", ir->close(unknown, "did:dht:held"), not_running},
      {"close as an identity not held", ir->close(unknown, "did:dht:other"),
       "identity did:dht:other is not held by this instance"},
      {"finalize of an unknown context", ir->finalize_close(unknown), not_running},
      {"events of an unknown context", as_void(ir->drain_events(unknown)), not_running},
      {"reconnect without a relay", as_void(ir->reconnect("did:dht:held", {unknown}, {}, 0)),
       "no relay connection \u2014 call transport_connect() before reconnecting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error(), c.error);
  }
}

}  // namespace
}  // namespace qor::ffi::context_runtime
