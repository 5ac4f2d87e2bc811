#include "ffi/common/bridge_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qor::ffi::common {
namespace {

using namespace std::chrono_literals;

struct RecordingSupervisor : ContextSupervisor {
  std::atomic<int> flushes{0}, shutdowns{0}, restores{0};
  tl::expected<void, std::string> flush_all_contexts() override {
    ++flushes;
    return {};
  }
  void shutdown_all_contexts() override { ++shutdowns; }
  tl::expected<void, std::string> restore_all_contexts() override {
    ++restores;
    return {};
  }
};

TEST(CoreFields, InstanceIdsIncreaseAndAreNeverReused) {
  auto a = std::make_unique<CoreFields>();
  auto id = a->instance_id();
  a.reset();
  CoreFields b;
  EXPECT_EQ(b.instance_id(), id + 1);
}

TEST(CoreFields, LifecycleFlagsAndSupervisorSeam) {
  CoreFields core;
  auto sup = std::make_shared<RecordingSupervisor>();
  core.set_supervisor(sup);
  core.set_supervisor(std::make_shared<RecordingSupervisor>());  // ignored
  EXPECT_EQ(core.supervisor(), sup);

  auto reconnect = core.reconnect_cancel_token();
  core.suspend();
  EXPECT_TRUE(core.is_suspended());
  EXPECT_TRUE(reconnect.is_cancelled());
  EXPECT_FALSE(core.reconnect_cancel_token().is_cancelled());
  EXPECT_EQ(sup->flushes, 1);  // suspending persists every context
  EXPECT_EQ(core.check_ready().error().kind, LifecycleError::Kind::Suspended);

  ASSERT_TRUE(core.resume());
  EXPECT_FALSE(core.is_suspended());
  EXPECT_EQ(sup->restores, 1);
  core.add_relay_url("ws://127.0.0.1:1/qor/v1");

  int hooks = 0, teardowns = 0;
  core.add_shutdown_hook([&] { ++hooks; });
  auto first = core.shutdown(1s, [&] { ++teardowns; });
  ASSERT_TRUE(first);
  auto second = core.shutdown(1s, [&] { ++teardowns; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "bridge instance has already been shut down");
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(teardowns, 1);
  EXPECT_EQ(sup->flushes, 2);
  EXPECT_EQ(sup->shutdowns, 1);
  EXPECT_TRUE(core.cancel_token().is_cancelled());
  EXPECT_TRUE(core.relay_urls().empty());
  EXPECT_EQ(core.check_ready().error().to_string(), "bridge instance has been permanently shut down");
  EXPECT_EQ(core.resume().error().kind, LifecycleError::Kind::ShutDown);
  core.suspend();  // does nothing now
  EXPECT_FALSE(core.is_suspended());
}

TEST(CoreFields, ShutdownWaitsForTasksThenAbortsTheRest) {
  CoreFields core;
  std::atomic<bool> aborted{false};
  auto quick = core.track_task([] {});
  auto stuck = core.track_task([&] { aborted = true; });
  ASSERT_TRUE(quick && stuck);
  std::thread finisher([g = std::move(*quick)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto done = std::move(g);
  });
  auto outcome = core.shutdown(300ms, nullptr);
  finisher.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->finished, 1u);
  EXPECT_EQ(outcome->aborted, 1u);
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(core.track_task([] {}));  // no new task after shutdown
}

TEST(CoreFields, ZeroBudgetSkipsTheFlushButShutsContextsDown) {
  CoreFields core;
  auto sup = std::make_shared<RecordingSupervisor>();
  core.set_supervisor(sup);
  ASSERT_TRUE(core.shutdown(0ns, nullptr));
  EXPECT_EQ(sup->flushes, 0);
  EXPECT_EQ(sup->shutdowns, 1);
}

TEST(CoreFields, KnownContextsEvictTheOldest) {
  CoreFields core;
  for (std::size_t i = 0; i < CoreFields::KNOWN_CONTEXT_CAPACITY; ++i) {
    core.register_known_context("c" + std::to_string(i), {"did:dht:a", {}, {}, 100 + i});
  }
  core.register_known_context("c5", {"did:dht:b", {}, {}, 1});  // replacing never evicts
  EXPECT_EQ(core.known_context_count(), CoreFields::KNOWN_CONTEXT_CAPACITY);
  core.register_known_context("new", {"did:dht:a", {}, {}, 50'000});
  EXPECT_EQ(core.known_context_count(), CoreFields::KNOWN_CONTEXT_CAPACITY);
  auto b = core.known_contexts_for_member("did:dht:b");
  EXPECT_TRUE(b.empty());  // c5 held the smallest time and went
  EXPECT_TRUE(core.known_contexts_for_member("DID:DHT:A").empty());
  core.remove_known_context("new");
  EXPECT_EQ(core.known_context_count(), CoreFields::KNOWN_CONTEXT_CAPACITY - 1);
}

TEST(CoreFields, DroppingFiresTokensAndAbortsTasks) {
  std::atomic<bool> aborted{false};
  CancelToken token;
  std::optional<CoreFields::TaskGuard> guard;
  {
    CoreFields core;
    token = core.cancel_token();
    guard.emplace(std::move(*core.track_task([&] { aborted = true; })));
  }
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(aborted);
  guard.reset();  // a guard may outlive its instance
}

}  // namespace
}  // namespace qor::ffi::common

namespace qor::ffi::common {
namespace {

TEST(CoreFieldsEconomy, TrackersAreKeptPerContextAndRefusedWhenFullOrShutDown) {
  CoreFields core;
  const did::DID alice("did:dht:alice");
  auto granted = core.with_economy_budget("ctx-1", [&](CoreFields::BudgetTracker& t) {
    t.grant(alice, protocol::economy::types::Amount(50));
  });
  ASSERT_TRUE(granted);
  auto remaining = core.with_economy_budget("ctx-1", [&](CoreFields::BudgetTracker& t) { return t.remaining(alice); });
  ASSERT_TRUE(remaining);
  EXPECT_EQ(*remaining, protocol::economy::types::Amount(50));  // the grant was kept
  ASSERT_TRUE(core.with_economy_antispam("ctx-1", [](CoreFields::VelocityTracker& v) { return v.window_secs(); }));

  // Fill the budget registry: a new context is refused, a known one still served.
  for (std::size_t i = core.economy_budget_count(); i < CoreFields::ECONOMY_REGISTRY_CAPACITY; ++i) {
    ASSERT_TRUE(core.with_economy_budget("fill-" + std::to_string(i), [](CoreFields::BudgetTracker&) {}));
  }
  auto full = core.with_economy_budget("ctx-new", [](CoreFields::BudgetTracker&) {});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, EconomyRegistryError::Kind::Full);
  EXPECT_NE(full.error().to_string().find("economy budget registry at capacity"), std::string::npos);
  EXPECT_EQ(core.economy_budget_count(), CoreFields::ECONOMY_REGISTRY_CAPACITY);
  EXPECT_TRUE(core.with_economy_budget("ctx-1", [](CoreFields::BudgetTracker&) {}));
  core.remove_economy_state("fill-1");
  EXPECT_TRUE(core.with_economy_budget("ctx-new", [](CoreFields::BudgetTracker&) {}));

  ASSERT_TRUE(core.shutdown(std::chrono::milliseconds(100), {}));
  EXPECT_EQ(core.economy_budget_count(), 0u);
  for (auto r : {core.with_economy_budget("ctx-1", [](CoreFields::BudgetTracker&) {}),
                 core.with_economy_antispam("ctx-1", [](CoreFields::VelocityTracker&) {})}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EconomyRegistryError::Kind::ShutDown);
  }
  EXPECT_EQ(core.economy_budget_count(), 0u);  // nothing kept after shutdown
}

}  // namespace
}  // namespace qor::ffi::common
