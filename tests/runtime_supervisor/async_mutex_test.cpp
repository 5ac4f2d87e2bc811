#include "runtime/supervisor/async_mutex.h"

#include "../runtime_actor/fixture.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace {
using namespace qor::runtime::actor;
using namespace qor::runtime::actor::testing;
using qor::runtime::supervisor::AsyncMutex;
using namespace boost::asio::experimental::awaitable_operators;

// A waiter that gives up (its wait raced against a time that passed) takes
// nothing with it: once the holder lets go, the mutex is taken again.
TEST(AsyncMutex, AWaiterThatGivesUpLeavesTheMutexUsable) {
  Rig rig;
  auto ex = asio::make_strand(qor::runtime::executor::worker_executor(*rig.rt));
  AsyncMutex m(ex);
  auto run = asio::co_spawn(
      ex,
      [](Rig* rig, AsyncMutex* m) -> asio::awaitable<int> {
        std::optional<AsyncMutex::Guard> held;
        {
          auto locking = m->lock();
          held.emplace(co_await std::move(locking));
        }
        // Held: a second lock waits until the time passes and gives up.
        auto giving_up = [](Rig* rig, AsyncMutex* m) -> asio::awaitable<void> {
          auto waiting = m->lock() || rig->time->sleep_until(rig->time->now() + Millis(1'000));
          auto r = co_await std::move(waiting);
          if (r.index() == 0) throw std::runtime_error("took a held mutex");
        }(rig, m);
        co_await std::move(giving_up);
        held.reset();
        // Free again: taken at once, or after a bounded wait for a lost release.
        auto again = m->lock() || rig->time->sleep_until(rig->time->now() + Millis(3'600'000));
        auto r = co_await std::move(again);
        co_return static_cast<int>(r.index());
      }(&rig, &m),
      asio::use_future);
  rig.wait_sleepers(1);
  rig.time->advance(Millis(1'000));
  if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) rig.time->advance(Millis(3'600'000));
  EXPECT_EQ(run.get(), 0);
}

}  // namespace
