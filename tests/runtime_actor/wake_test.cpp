#include "fixture.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>

namespace {
using namespace qor::runtime::actor;
using namespace qor::runtime::actor::testing;
using namespace boost::asio::experimental::awaitable_operators;

// Which of "notified" (0) and "time passed" (1) ends each wait, as the actor
// loop waits: a wait raced against the hand-driven time.
TEST(Waiter, ANotifyIsKeptForTheNextWaitAndCountsOnce) {
  Rig rig;
  std::atomic<int> step{0};
  auto run = rig.start([](Rig* rig, std::atomic<int>* step) -> asio::awaitable<std::vector<int>> {
    Waiter w(co_await asio::this_coro::executor);
    const auto t = rig->time->now();
    std::vector<int> ends;
    auto race = [&](Millis deadline) -> asio::awaitable<int> {
      auto first = w.wait() || rig->time->sleep_until(deadline);
      auto r = co_await std::move(first);
      co_return static_cast<int>(r.index());
    };
    // 1: nothing notifies; the time passes and the wait is cut off.
    auto a = race(t + Millis(1'000));
    ends.push_back(co_await std::move(a));
    ++*step;
    // 2: a notify after a cut-off wait wakes the next one.
    w.notify();
    auto b = race(t + Millis(3'600'000));
    ends.push_back(co_await std::move(b));
    ++*step;
    // 3: two notifies wake one wait; the next waits for the time.
    w.notify();
    w.notify();
    auto c = race(t + Millis(3'600'000));
    ends.push_back(co_await std::move(c));
    ++*step;
    auto d = race(t + Millis(7'200'000));
    ends.push_back(co_await std::move(d));
    co_return ends;
  }(&rig, &step));
  rig.wait_sleepers(1);
  rig.time->advance(Millis(1'000));
  Rig::wait_until([&] { return step.load() >= 3; });
  if (step.load() < 3) rig.time->advance(Millis(3'600'000));  // a lost notify: let the waits end
  Rig::wait_until([&] { return step.load() >= 3; });
  rig.wait_sleepers(1);
  rig.time->advance(Millis(7'200'000));
  EXPECT_EQ(run.get(), (std::vector<int>{1, 0, 0, 1}));
}

}  // namespace
