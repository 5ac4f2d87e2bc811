// The family installed in its slot of a context actor: the actor's TTL
// timer runs the expiry, retries a failed step after its back-off and
// despawns the context once it is complete; commands reach the family
// through the actor's router.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "fixture.h"
#include "runtime/actor/actor.h"
#include "runtime/actor/composite.h"

namespace qor::runtime::ttl_close::testing {
namespace {

using namespace std::chrono_literals;

struct Sup final : actor::SupervisorHandle {
  std::atomic<int> despawned{0};
  asio::awaitable<bool> despawn_actor(std::string) override {
    ++despawned;
    co_return true;
  }
  bool has_standing_context(std::string_view) const override { return false; }
  std::uint64_t standing_context_count() const override { return 0; }
  asio::awaitable<void> register_standing_context(did::DID) override { co_return; }
  asio::awaitable<Result<std::uint64_t>> reconnect_all_standing() override { co_return 0; }
};

template <class P>
bool eventually(P p) {
  for (int i = 0; i < 2000; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(TtlCloseInTheActor, TheTimerExpiresRetriesAndDespawns) {
  Rig rig;
  auto time = std::make_shared<actor::ManualTime>();
  auto sup = std::make_shared<Sup>();
  auto deps = rig.deps();
  deps.time = time;
  deps.supervisor = sup;
  actor::FamilySlots slots;
  slots.ttl_close = rig.handlers;
  deps.handlers = std::make_shared<actor::CompositeHandlers>(slots);
  auto state = rig.state();
  state.ttl_deadline() = CREATED + TTL;
  auto handle = state.handle;
  rig.keys->fail_group = true;
  auto [tx, rx] = actor::make_mailbox(8, time);
  auto a = std::make_shared<actor::ContextActor>(std::move(state), std::move(deps), std::move(rx));
  auto loop = asio::co_spawn(asio::make_strand(executor::worker_executor(*rig.rt)),
                             [a]() -> asio::awaitable<void> { co_await a->run(); }, asio::use_future);
  ASSERT_TRUE(eventually([&] { return handle.state() == ContextState::Expired; }));
  EXPECT_EQ(sup->despawned, 0) << "incomplete: kept alive to retry";
  rig.keys->fail_group = false;
  for (int i = 0; i < 200 && sup->despawned == 0; ++i) {
    time->advance(5s);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
  loop.get();
  EXPECT_EQ(sup->despawned, 1);
  EXPECT_EQ(rig.keys->groups_destroyed, 1);
  EXPECT_EQ(rig.keys->senders_destroyed, 1);
  EXPECT_EQ(rig.leaves(EventType::ContextExpired), 1u);
  EXPECT_EQ(rig.persisted_state(), ContextState::Expired);
}

TEST(TtlCloseInTheActor, CommandsAreRoutedToTheFamily) {
  Rig rig;
  auto deps = rig.deps();
  actor::FamilySlots slots;
  slots.ttl_close = rig.handlers;
  deps.handlers = std::make_shared<actor::CompositeHandlers>(slots);
  auto s = rig.state();
  auto [ptx, prx] = actor::make_reply<Result<bool>>();
  actor::ContextCommand propose = propose_ttl_extension_command(CONTEXT, REMOTE, 60, std::move(ptx));
  (void)rig.run(actor::ContextActor::dispatch_state(s, deps, std::move(propose)));
  auto refused = prx.try_receive();
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().to_string(), "permission denied: identity 'did:dht:zremote' is not held by this instance");

  auto [etx, erx] = actor::make_reply<Result<void>>();
  actor::ContextCommand expire = execute_ttl_close_command(CONTEXT, std::move(etx));
  (void)rig.run(actor::ContextActor::dispatch_state(s, deps, std::move(expire)));
  auto expired = erx.try_receive();
  ASSERT_TRUE(expired);
  EXPECT_TRUE(*expired) << expired->error().to_string();
  EXPECT_EQ(s.handle.state(), ContextState::Expired);

  auto [ftx, frx] = actor::make_reply<Result<void>>();
  actor::ContextCommand finalize = finalize_close_command(CONTEXT, std::move(ftx));
  (void)rig.run(actor::ContextActor::dispatch_state(s, deps, std::move(finalize)));
  auto finalized = frx.try_receive();
  ASSERT_TRUE(finalized);
  EXPECT_FALSE(*finalized) << "an expired context is not closed";
}

}  // namespace
}  // namespace qor::runtime::ttl_close::testing
