#pragma once
// A handler budget: the body raced against a timer of the actor's time
// source. The first to finish decides; the other is cancelled (and its
// frame unwound, which releases whatever its guards hold). A body that ends
// with an exception other than its cancellation rethrows it: a crash stays
// a crash and is not turned into a time-out.
#include "runtime/actor/time.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>

namespace qor::runtime::actor {

// The body's value, or nothing when the budget ran out first.
template <class T>
boost::asio::awaitable<std::optional<T>> within_budget(TimeSource& time, Millis budget,
                                                       boost::asio::awaitable<T> body) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto deadline = time.now() + budget;
  auto [order, body_error, value, timer_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(body), asio::deferred),
                                                       asio::co_spawn(ex, time.sleep_until(deadline), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  if (order[0] == 0) {
    if (body_error) std::rethrow_exception(body_error);
    co_return std::optional<T>(std::move(value));
  }
  co_return std::nullopt;
}

// The same for a body without a value: true when it finished in time.
inline boost::asio::awaitable<bool> within_budget(TimeSource& time, Millis budget, boost::asio::awaitable<void> body) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto deadline = time.now() + budget;
  auto [order, body_error, timer_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(body), asio::deferred),
                                                       asio::co_spawn(ex, time.sleep_until(deadline), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  if (order[0] == 0) {
    if (body_error) std::rethrow_exception(body_error);
    co_return true;
  }
  co_return false;
}

}  // namespace qor::runtime::actor
