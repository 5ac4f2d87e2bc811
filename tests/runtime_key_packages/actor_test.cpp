// The store's task and handle, and the table of stores: commands through the
// mailbox, its busy and closed answers, one store per identity, respawn after
// a crash and poisoning after three.
#include <gtest/gtest.h>

#include "fixture.h"
#include "runtime/executor/asio.h"
#include "runtime/key_packages/stores.h"
#include "runtime/supervisor/supervisor.h"

namespace qor::runtime::key_packages::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

struct ActorRig : ::testing::Test {
  std::unique_ptr<executor::Runtime> rt = *executor::Runtime::create({2, 2});
  Rig rig;

  template <class T>
  T run(asio::awaitable<T> task) {
    auto r = executor::block_on(*rt, std::move(task));
    EXPECT_TRUE(r);
    return std::move(*r);
  }
  template <class F>
  static bool eventually(F f) {
    for (int i = 0; i < 1000; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(ActorRig, CommandsRunThroughTheMailbox) {
  auto h = KeyPackageStoreActor::spawn(*rt, rig.identity, rig.deps());
  auto pooled = run(h.list_pooled());
  ASSERT_TRUE(pooled);
  EXPECT_EQ(pooled->size(), 10u) << "started by refilling";
  auto r = run(h.reserve_first_pooled());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->key_package, (*pooled)[0].second);
  auto g = run(h.confirm(r->id, welcome_for(r->key_package)));
  EXPECT_TRUE(g) << g.error().to_string();
  auto again = run(h.confirm(r->id, welcome_for(r->key_package)));
  EXPECT_EQ(again.error().to_string(), "invalid state: unknown or already-consumed reservation");
  EXPECT_TRUE(run(h.publish()));
  EXPECT_EQ(rig.publisher->published.size(), 9u);
  EXPECT_EQ(*run(h.replenish()), 1u);
}

TEST_F(ActorRig, ReservationsAreSweptAfterAReserveOnceExpired) {
  auto h = KeyPackageStoreActor::spawn(*rt, rig.identity, rig.deps());
  auto abandoned = run(h.reserve_first_pooled());
  rig.clock->advance_millis(RESERVATION_TTL_MS + 1);
  ASSERT_TRUE(run(h.reserve_first_pooled()));
  // The sweep runs after the reserve answered; the next command's answer
  // comes after it.
  ASSERT_TRUE(run(h.list_pooled()));
  EXPECT_FALSE(rig.has(reservation_key(rig.identity, abandoned->id)));
  EXPECT_EQ(run(h.cancel(abandoned->id)).error().to_string(), "invalid state: unknown reservation");
}

TEST_F(ActorRig, BusyClosedAndDroppedAnswers) {
  rig.backend->hold = true;  // the task is stuck in its first refill
  auto h = KeyPackageStoreActor::spawn(*rt, rig.identity, rig.deps(), {}, {150ms});
  for (std::size_t i = 0; i < MAILBOX_CAPACITY; ++i) ASSERT_TRUE(h.shutdown()) << i;
  EXPECT_FALSE(h.shutdown()) << "a 33rd command finds no room";
  auto busy = run(h.list_pooled());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().to_string(), "QOR-CTX-2130: actor is busy: key-package actor mailbox full for 0 seconds");
  rig.backend->hold = false;
  ASSERT_TRUE(eventually([&] {
    auto r = run(h.list_pooled());
    return !r && r.error().to_string() == "QOR-CTX-2130: actor is busy: key-package actor inbox is closed";
  }));
}

TEST_F(ActorRig, CommandsQueuedBehindShutdownSeeTheirReplyDropped) {
  rig.backend->hold = true;
  auto h = KeyPackageStoreActor::spawn(*rt, rig.identity, rig.deps());
  ASSERT_TRUE(h.shutdown());
  auto strand = asio::make_strand(executor::worker_executor(*rt));
  auto behind = asio::co_spawn(strand, h.list_pooled(), asio::use_future);
  std::this_thread::sleep_for(20ms);
  rig.backend->hold = false;
  auto r = behind.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string() == "QOR-CTX-2130: actor is busy: key-package actor dropped reply channel" ||
              r.error().to_string() == "QOR-CTX-2130: actor is busy: key-package actor inbox is closed")
      << r.error().to_string();
}

// ---------------------------------------------------------------- the table of stores

struct Stores : ActorRig {
  std::shared_ptr<supervisor::Supervisor> sup;
  std::shared_ptr<KeyPackageStores> stores;
  std::set<std::string> held{did_of("bob")};

  void SetUp() override {
    supervisor::SupervisorConfig config;
    config.runtime = rt.get();
    config.clock = std::make_shared<clock::ManualClock>(1'000'000);
    sup = supervisor::Supervisor::create(config);
    KeyPackageStoresConfig c;
    c.runtime = rt.get();
    c.crashes.is_poisoned = [s = sup](std::string_view key) { return s->is_context_poisoned(key); };
    c.crashes.record_crash = [s = sup](std::string_view key, std::string_view subject) {
      return s->record_crash(key, ACTOR_KIND, subject);
    };
    c.holds_identity = [this](std::string_view did) { return held.contains(std::string(did)); };
    c.providers = providers();
    stores = KeyPackageStores::create(std::move(c));
  }
  void TearDown() override { stores->shutdown_all(); }
  KeyPackageProviders providers() {
    KeyPackageProviders p;
    p.backend_for = [b = rig.backend](std::string_view) { return b; };
    p.transport = rig.publisher;
    p.clock = rig.clock;
    p.storage = rig.storage;
    return p;
  }
};

TEST_F(Stores, OneStorePerIdentityAndOnlyForIdentitiesHeldHere) {
  std::vector<std::future<Result<KeyPackageStoreHandle>>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return stores->store_for(did_of("bob")); }));
  std::vector<KeyPackageStoreHandle> handles;
  for (auto& c : calls) handles.push_back(*c.get());
  for (const auto& h : handles) EXPECT_TRUE(h.same_mailbox(handles[0]));

  auto r = run(stores->reserve_key_package(did_of("bob")));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(run(stores->confirm_reservation(did_of("bob"), r->id, welcome_for(r->key_package))));
  auto r2 = run(stores->reserve_key_package(did_of("bob")));
  EXPECT_TRUE(run(stores->release_reservation(did_of("bob"), r2->id)));
  EXPECT_FALSE(rig.has(kp_record_key(did_of("bob"), kp_ref_of(r2->key_package))));

  auto stranger = run(stores->reserve_key_package(did_of("mallory")));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().to_string(),
            "permission denied: identity 'did:dht:zmallory' is not held by this instance");
}

TEST_F(Stores, MissingProvidersAreReportedUntilInstalled) {
  struct Case {
    std::string name;
    std::function<void(KeyPackageProviders&)> drop;
  };
  const Case cases[] = {
      {"crypto provider", [](KeyPackageProviders& p) { p.backend_for = nullptr; }},
      {"transport", [](KeyPackageProviders& p) { p.transport = nullptr; }},
      {"clock", [](KeyPackageProviders& p) { p.clock = nullptr; }},
      {"storage", [](KeyPackageProviders& p) { p.storage = nullptr; }},
  };
  for (const auto& c : cases) {
    auto p = providers();
    c.drop(p);
    stores->set_providers(p);
    auto h = stores->store_for(did_of("bob"));
    ASSERT_FALSE(h) << c.name;
    EXPECT_EQ(h.error().to_string(),
              "QOR-CTX-2132: not initialized: Supervisor providers not initialized — call Supervisor::with_providers")
        << c.name;
  }
  stores->set_providers(providers());
  EXPECT_TRUE(stores->store_for(did_of("bob")));
}

TEST_F(Stores, ACrashedStoreIsRespawnedFromStorage) {
  auto first = *stores->store_for(did_of("bob"));
  auto r = run(first.reserve_first_pooled());
  ASSERT_TRUE(r);
  auto burnt = run(first.reserve_first_pooled());
  ASSERT_TRUE(run(first.cancel(burnt->id)));
  rig.backend->throws_left = 1;  // the refill of the burnt package throws
  auto crashed = run(first.replenish());
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().to_string(), "QOR-CTX-2130: actor is busy: key-package actor dropped reply channel");
  ASSERT_TRUE(eventually([&] {
    auto h = stores->store_for(did_of("bob"));
    return h && !h->same_mailbox(first);
  }));
  auto again = *stores->store_for(did_of("bob"));
  EXPECT_TRUE(run(again.cancel(r->id))) << "the reservation came back from storage";
  EXPECT_EQ(run(again.list_pooled())->size(), 9u);
  EXPECT_EQ(sup->crash_window(KeyPackageStores::crash_key(did_of("bob")))->crashes.size(), 1u);
}

TEST_F(Stores, ThreeCrashesPoisonTheIdentity) {
  rig.backend->throw_on_generate = true;  // every start crashes in its first refill
  ASSERT_TRUE(stores->store_for(did_of("bob")));
  ASSERT_TRUE(eventually([&] { return sup->is_context_poisoned("kp::" + did_of("bob")); }));
  rig.backend->throw_on_generate = false;
  auto h = stores->store_for(did_of("bob"));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().to_string(),
            "QOR-CTX-2134: context is poisoned (exceeded respawn budget); operator intervention required: key-package "
            "actor for 'did:dht:zbob' is poisoned; operator recovery required");
  EXPECT_EQ(sup->crash_window("kp::" + did_of("bob"))->crashes.size(), 3u);
}

}  // namespace
}  // namespace qor::runtime::key_packages::testing
