#include "runtime/supervisor/supervisor.h"

#include "../runtime_actor/fixture.h"

#include <algorithm>
#include <thread>

namespace {
using namespace qor::runtime::actor;
using namespace qor::runtime::actor::testing;
using namespace qor::runtime::supervisor;
using qor::did::DID;
namespace asio = boost::asio;

// Messaging operations a test can send: "crash" throws out of the handler
// (the actor task ends abnormally), "whoami" records the identity the actor runs as.
struct Probe : FamilyHandlers {
  std::mutex mu;
  std::vector<std::string> owners;
  asio::awaitable<HandlerOutcome> messaging(PerContextState& s, const ActorDeps&, MessagingCommand c) override {
    if (c.operation == "crash") throw std::runtime_error("handler fault");
    {
      std::lock_guard lk(mu);
      owners.push_back(s.owner_did);
    }
    c.refuse(ContextError::invalid_state("probe"));  // answers so the caller can wait
    co_return HandlerOutcome{};
  }
};

struct SupRig : Rig {
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::shared_ptr<InMemoryContextOwners> owners = std::make_shared<InMemoryContextOwners>();
  std::shared_ptr<Supervisor> sup;

  explicit SupRig(bool with_persistence = true) {
    SupervisorConfig c;
    c.runtime = rt.get();
    c.time = time;
    c.clock = clock;
    if (with_persistence) c.persistence = store;
    c.owners = owners;
    c.handlers = probe;
    sup = Supervisor::create(std::move(c));
    run([](Supervisor* s) -> asio::awaitable<int> {
      // Named awaitables: GCC 12 destroys a non-trivial temporary of a co_await expression twice.
      for (const char* did : {"did:key:a-first", "did:key:z-owner"}) {
        auto registering = s->register_local_did(DID(did));
        co_await std::move(registering);
      }
      co_return 0;
    }(sup.get()));
  }
  ~SupRig() {
    run([](Supervisor* s) -> asio::awaitable<int> {
      co_await s->shutdown();
      co_return 0;
    }(sup.get()));
  }

  Result<ContextHandle> create(const std::string& id, std::string owner = "did:key:z-owner") {
    ContextSnapshot snap;
    snap.context_id = id;
    return run(sup->create_context(std::move(owner), ContextHandle(id, {}), std::move(snap)));
  }
  // Sends a messaging operation; the routing result.
  Result<void> message(const std::string& id, std::string op) {
    auto [tx, rx] = make_reply<Result<void>>();
    ContextCommand c = MessagingCommand{forwarded(std::move(op), id, {}, std::move(tx))};
    auto r = run(sup->dispatch(id, std::move(c), "dispatch_command"));
    if (r) (void)rx.receive_blocking();
    return r;
  }
  std::uint64_t generation(const std::string& id) {
    auto h = sup->lookup(id);
    if (!h) return 0;
    auto g = run(h->send<std::uint64_t>([](Reply<std::uint64_t> r) -> ContextCommand {
      return QueriesCommand{queries::Generation{std::move(r)}};
    }));
    return g.value_or(0);
  }
  std::size_t crashes(const std::string& id) {
    auto w = sup->crash_window(id);
    return w ? w->crashes.size() : 0;
  }
};

TEST(Supervisor, ACrashedActorIsRespawnedFromItsSnapshotAsItsOwner) {
  SupRig rig;
  const auto id = context_id(10);
  ASSERT_TRUE(rig.create(id));
  EXPECT_EQ(rig.generation(id), 1u);
  ASSERT_TRUE(rig.message(id, "crash"));
  Rig::wait_until([&] { return rig.generation(id) == 2; });
  EXPECT_EQ(rig.crashes(id), 1u);
  ASSERT_TRUE(rig.message(id, "whoami"));
  std::lock_guard lk(rig.probe->mu);
  // Not the smallest local identity: the one that created the context.
  EXPECT_EQ(rig.probe->owners, std::vector<std::string>{"did:key:z-owner"});
}

TEST(Supervisor, ThreeCrashesWithinSixtySecondsPoisonTheContext) {
  struct Case {
    std::uint64_t third_after_ms;
    bool poisoned;
  };
  for (auto c : {Case{60'000, true}, Case{60'001, false}}) {
    SupRig rig;
    const auto id = context_id(11);
    ASSERT_TRUE(rig.create(id));
    const std::uint64_t offsets[] = {0, 30'000, c.third_after_ms};
    std::uint64_t generation = 1;
    auto start = rig.clock->now_millis();
    for (int i = 0; i < 3; ++i) {
      rig.clock->set_millis(start + offsets[i]);
      ASSERT_TRUE(rig.message(id, "crash"));
      if (i < 2 || !c.poisoned) {
        Rig::wait_until([&] { return rig.generation(id) == generation + 1; });
        ++generation;
      }
    }
    if (c.poisoned) {
      Rig::wait_until([&] { return rig.sup->is_context_poisoned(id) && !rig.sup->lookup(id); });
      auto later = rig.message(id, "whoami");
      ASSERT_FALSE(later);
      EXPECT_EQ(later.error().to_string(),
                "QOR-CTX-2134: context is poisoned (exceeded respawn budget); operator intervention required: " + id);
      EXPECT_FALSE(rig.run(rig.sup->read_context_state(id)) != ContextState::Poisoned);
      // Creating the same id again lifts the poisoning.
      ASSERT_TRUE(rig.create(id));
      EXPECT_FALSE(rig.sup->is_context_poisoned(id));
    } else {
      EXPECT_EQ(rig.crashes(id), 2u) << "the first crash left the window";
      EXPECT_TRUE(rig.sup->lookup(id));
    }
  }
}

TEST(Supervisor, RespawnFailuresCountAsCrashes) {
  SupRig rig(false);  // no persistence: nothing to respawn from
  const auto id = context_id(12);
  ASSERT_TRUE(rig.create(id));
  ASSERT_TRUE(rig.message(id, "crash"));
  Rig::wait_until([&] { return rig.crashes(id) == 2; });
  auto w = rig.sup->crash_window(id);
  EXPECT_TRUE(w->respawn_failed);
  auto miss = rig.message(id, "whoami");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().to_string(), "QOR-CTX-2135: context actor crashed and could not be respawned: " + id);
}

TEST(Supervisor, ActsOnlyForIdentitiesItHolds) {
  SupRig rig;
  auto refused = rig.create(context_id(13), "did:key:stranger");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), qor::protocol::context::ContextErrorKind::PermissionDenied);
  EXPECT_FALSE(rig.sup->lookup(context_id(13)));

  // Import runs as the identity the caller names, not as a member of the export.
  ContextSnapshot exported;
  exported.context_id = context_id(14);
  exported.membership.add_member("did:key:0-member", "member", {});
  EXPECT_FALSE(rig.run(rig.sup->import_context("did:key:0-member", exported)));
  ASSERT_TRUE(rig.run(rig.sup->import_context("did:key:a-first", exported)));
  EXPECT_EQ(rig.owners->owner_of(context_id(14)).value(), std::optional<std::string>("did:key:a-first"));
}

TEST(Supervisor, RegistryAndRouting) {
  SupRig rig;
  const auto id = context_id(15);
  ASSERT_TRUE(rig.create(id));
  auto dup = rig.create(id);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().to_string(), "creation failed: context '" + id + "' is already registered");
  EXPECT_EQ(rig.sup->actor_generation(), 2u) << "a refused spawn still takes a generation";

  auto miss = rig.message(context_id(99), "whoami");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().to_string(),
            "context not registered: dispatch_command — no actor registered for context_id `" + context_id(99) + "`");
  EXPECT_FALSE(rig.sup->lookup(std::string(id).replace(0, 1, "A")));

  EXPECT_EQ(rig.run(rig.sup->read_context_state(id)), std::optional(ContextState::Active));
  EXPECT_TRUE(rig.run(rig.sup->despawn_actor(id)));
  EXPECT_FALSE(rig.run(rig.sup->despawn_actor(id)));
}

TEST(Supervisor, StateQueriesAnswerCopiesOfTheLiveState) {
  namespace cs = qor::runtime::context::state;
  SupRig rig;
  const auto id = context_id(17);
  ContextSnapshot snap;
  snap.context_id = id;
  snap.membership.add_member("did:key:a-member", "member", {});
  snap.membership.add_member("did:key:b-member", "member", {});
  snap.role_state.assignments.emplace("did:key:a-member",
                                      qor::protocol::context::roles::RoleAssignment{"did:key:a-member", "admin", {}});
  cs::routing::Pseudonymous routing;
  routing.local_pseudonym.fill(7);
  snap.routing = routing;
  for (std::uint32_t n : {1u, 2u, 3u}) {
    cs::PendingCommit p;
    p.operation = cs::commit_operation::LeaveContext{"did:key:" + std::to_string(n)};
    p.retry_count = n;
    snap.pending_commits.push_back(p);
  }
  snap.commit_fault = cs::CommitFaultMarker{cs::commit_operation::RecoveryAdvanceEpoch{}, "relay down", 5, 3};
  ASSERT_TRUE(rig.run(rig.sup->create_context("did:key:z-owner", ContextHandle(id, {}), snap)));

  auto dids = rig.run(rig.sup->member_dids(id)).value();
  std::sort(dids.begin(), dids.end());
  EXPECT_EQ(dids, (std::vector<std::string>{"did:key:a-member", "did:key:b-member"}));
  EXPECT_EQ(rig.run(rig.sup->member_role(id, "did:key:a-member")).value()->role_name, "admin");
  EXPECT_FALSE(rig.run(rig.sup->member_role(id, "did:key:b-member")).value().has_value());
  EXPECT_EQ(rig.run(rig.sup->role_state(id)).value(), snap.role_state);
  EXPECT_EQ(rig.run(rig.sup->commit_fault(id)).value(), snap.commit_fault);
  auto pending = rig.run(rig.sup->pending_commits(id)).value();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending.front().retry_count, 1u) << "front of the queue first";
  EXPECT_EQ(rig.run(rig.sup->local_pseudonym(id)).value(), routing.local_pseudonym);

  // A broadcast context has no pseudonym; an unknown context says why.
  const auto broadcast_id = context_id(18);
  ASSERT_TRUE(rig.create(broadcast_id));
  auto none = rig.run(rig.sup->local_pseudonym(broadcast_id));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().to_string().find("QOR-CTX-2096: context '" + broadcast_id + "'"), std::string::npos);
  auto missing = rig.run(rig.sup->member_dids(context_id(97)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "context not registered: member_dids — no actor registered for context_id `" + context_id(97) + "`");
}

TEST(Supervisor, HardRateLimitRefusesWhatItCannotDeliver) {
  SupRig rig;
  const auto id = context_id(16);
  ContextSnapshot snap;
  snap.context_id = id;
  snap.hard_rate_limit_config = qor::protocol::economy::antispam::HardRateLimitConfig{1, 1};
  ASSERT_TRUE(rig.run(rig.sup->create_context("did:key:z-owner", ContextHandle(id, {}), snap)));
  const DID sender("did:key:sender");
  const auto now = rig.clock->now_secs();
  // From a plain thread (outside the runtime) and from a coroutine on it.
  EXPECT_TRUE(rig.sup->try_consume_hard_rate_limit_blocking(id, sender, now));
  EXPECT_FALSE(rig.run(rig.sup->try_consume_hard_rate_limit(id, sender, now)));
  rig.sup->refund_hard_rate_limit_blocking(id, sender);
  EXPECT_TRUE(rig.sup->try_consume_hard_rate_limit_blocking(id, sender, now));
  // No actor to ask: refused, never counted as taken.
  EXPECT_FALSE(rig.sup->try_consume_hard_rate_limit_blocking(context_id(98), sender, now));
}

TEST(Supervisor, BlockingFlushFlushesOrFails) {
  SupRig rig;
  ASSERT_TRUE(rig.create(context_id(17)));
  ASSERT_TRUE(rig.create(context_id(18)));
  const int before = rig.store->writes();
  EXPECT_EQ(rig.sup->flush_all_contexts_blocking(), Result<std::size_t>(2));
  EXPECT_EQ(rig.store->writes(), before + 2);
  rig.store->fail(1);
  auto failed = rig.sup->flush_all_contexts_blocking();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), qor::protocol::context::ContextErrorKind::Persistence);

  SupRig none(false);
  EXPECT_EQ(none.sup->flush_all_contexts_blocking(), Result<std::size_t>(0));
}

// Bounded stress: many actors, many sending threads, every reply checked.
TEST(Supervisor, StressManyActorsManySenders) {
  constexpr int ACTORS = 200, THREADS = 8, COMMANDS = 50'000;
  auto rt = std::move(*qor::runtime::executor::Runtime::create({.workers = 4, .blocking_threads = 2}));
  SupervisorConfig c;
  c.runtime = rt.get();
  c.clock = std::make_shared<qor::clock::ManualClock>(1'700'000'000'000);
  auto sup = Supervisor::create(std::move(c));
  auto run = [&](auto task) { return std::move(*qor::runtime::executor::block_on(*rt, std::move(task))); };
  run([](Supervisor* s) -> asio::awaitable<int> {
    auto registering = s->register_local_did(DID("did:key:owner"));
    co_await std::move(registering);
    for (int i = 0; i < ACTORS; ++i) {
      ContextSnapshot snap;
      snap.context_id = context_id(1000 + i);
      snap.membership.add_member("did:key:m" + std::to_string(i), "member", {});
      auto creating = s->create_context("did:key:owner", ContextHandle(snap.context_id, {}), snap);
      auto r = co_await std::move(creating);
      if (!r) throw std::runtime_error(r.error().to_string());
    }
    co_return 0;
  }(sup.get()));

  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::future<bool>> batch;
      for (int n = t; n < COMMANDS; n += THREADS) {
        const int a = (n * 7919) % ACTORS;
        auto ask = [](Supervisor* s, int a) -> asio::awaitable<bool> {
          auto member = "did:key:m" + std::to_string(a);
          const bool member_expected = a % 2 == 0;
          auto asking = s->is_member(context_id(1000 + a), member_expected ? member : member + "x");
          bool answer = co_await std::move(asking);
          co_return answer == member_expected;
        };
        batch.push_back(asio::co_spawn(asio::make_strand(qor::runtime::executor::worker_executor(*rt)), ask(sup.get(), a),
                                       asio::use_future));
        if (batch.size() == 64) {
          for (auto& f : batch) wrong += f.get() ? 0 : 1;
          done += static_cast<int>(batch.size());
          batch.clear();
        }
      }
      for (auto& f : batch) wrong += f.get() ? 0 : 1;
      done += static_cast<int>(batch.size());
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(done.load(), COMMANDS);
  EXPECT_EQ(wrong.load(), 0);
  run([](Supervisor* s) -> asio::awaitable<int> {
    auto stopping = s->shutdown();
    co_await std::move(stopping);
    co_return 0;
  }(sup.get()));
  EXPECT_TRUE(sup->actor_ids().empty());
}

}  // namespace
