#include "runtime/executor/asio.h"
#include "runtime/executor/runtime.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {
namespace asio = boost::asio;
using namespace qor::runtime::executor;
using namespace std::chrono_literals;

std::unique_ptr<Runtime> make(std::size_t workers = 2, std::size_t blocking = 2) {
  auto rt = Runtime::create({.workers = workers, .blocking_threads = blocking});
  EXPECT_TRUE(rt.has_value());
  return std::move(*rt);
}

TEST(Runtime, DefaultWorkerCountIsCappedAtFour) {
  auto n = default_worker_count();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 4u);
  auto hw = std::thread::hardware_concurrency();
  EXPECT_EQ(n, hw == 0 ? 2u : std::min<std::size_t>(hw, 4));
  auto rt = Runtime::create();
  ASSERT_TRUE(rt.has_value());
  EXPECT_EQ((*rt)->worker_count(), n);
}

TEST(Runtime, KnowsWhichThreadItIsOn) {
  auto rt = make();
  auto other = make(1, 1);
  EXPECT_FALSE(rt->on_worker());
  EXPECT_FALSE(Runtime::on_any_worker());
  std::promise<std::array<bool, 4>> seen;
  rt->post([&] {
    seen.set_value({rt->on_worker(), Runtime::on_any_worker(), other->on_worker(), rt->on_blocking_thread()});
  });
  EXPECT_EQ(seen.get_future().get(), (std::array<bool, 4>{true, true, false, false}));
  auto blocking = rt->spawn_blocking([&] { return std::pair{rt->on_blocking_thread(), rt->on_worker()}; });
  EXPECT_EQ(blocking.get(), (std::pair{true, false}));
}

TEST(Runtime, BlockingWorkResumesTheCoroutineOnAWorker) {
  auto rt = make();
  auto r = block_on(*rt, [&]() -> asio::awaitable<std::array<bool, 3>> {
    bool inside = co_await run_blocking(*rt, [&] { return rt->on_blocking_thread(); });
    bool back = rt->on_worker();
    bool threw = false;
    try {
      co_await run_blocking(*rt, []() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    co_return std::array<bool, 3>{inside, back, threw};
  }());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::array<bool, 3>{true, true, true}));
}

TEST(Runtime, BlockOnIsRefusedOnAWorker) {
  auto rt = make();
  std::promise<bool> refused;
  rt->post([&] {
    auto r = block_on(*rt, []() -> asio::awaitable<int> { co_return 1; }());
    refused.set_value(!r && r.error() == BlockOnError::OnWorker);
  });
  EXPECT_TRUE(refused.get_future().get());
}

TEST(Runtime, ShutdownFiresHooksSoLongTasksEnd) {
  auto rt = make();
  auto timer = std::make_shared<asio::steady_timer>(worker_executor(*rt), 1h);
  std::atomic<bool> ended{false};
  asio::co_spawn(
      worker_executor(*rt),
      [timer, &ended]() -> asio::awaitable<void> {
        boost::system::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        ended = true;
      },
      asio::detached);
  // Moving the expiry to the past also ends a wait that has not started yet.
  rt->add_shutdown_hook([timer, ex = worker_executor(*rt)] {
    asio::post(ex, [timer] { timer->expires_at(std::chrono::steady_clock::time_point::min()); });
  });
  EXPECT_EQ(rt->shutdown(10s), ShutdownOutcome::Clean);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(rt->is_shut_down());
  EXPECT_FALSE(rt->post([] {}));
  EXPECT_EQ(rt->shutdown(1s), ShutdownOutcome::AlreadyDown);
  auto late = block_on(*rt, []() -> asio::awaitable<int> { co_return 1; }());
  EXPECT_FALSE(late.has_value());
}

TEST(Runtime, ShutdownPastItsBudgetStopsTheRuntime) {
  auto rt = make();
  auto timer = std::make_shared<asio::steady_timer>(worker_executor(*rt), 1h);
  timer->async_wait([timer](boost::system::error_code) {});
  EXPECT_EQ(rt->shutdown(20ms), ShutdownOutcome::BudgetSpent);
}

TEST(Runtime, ShutdownIsRefusedOnItsOwnThreads) {
  auto rt = make();
  std::promise<ShutdownOutcome> out;
  rt->post([&] { out.set_value(rt->shutdown(1s)); });
  EXPECT_EQ(out.get_future().get(), ShutdownOutcome::Refused);
  EXPECT_EQ(rt->shutdown(5s), ShutdownOutcome::Clean);
}

TEST(Runtime, GlobalIsBuiltOnce) {
  auto a = Runtime::global();
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(Runtime::global_initialized());
  EXPECT_EQ(*Runtime::global(), *a);
  auto r = block_on(**a, []() -> asio::awaitable<int> { co_return 7; }());
  EXPECT_EQ(r.value_or(0), 7);
}

}  // namespace
