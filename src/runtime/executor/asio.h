#pragma once
// Asio access to the runtime, for components that run coroutines on it.
#include "runtime/executor/runtime.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <optional>

namespace qor::runtime::executor {

// The executor of the worker threads and of the blocking pool.
boost::asio::any_io_executor worker_executor(Runtime& rt);
boost::asio::any_io_executor blocking_executor(Runtime& rt);

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own
// executor with the result. An exception of `f` is rethrown in the awaiter.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(Runtime& rt, F f) {
  using R = std::invoke_result_t<F>;
  auto pool = blocking_executor(rt);
  if constexpr (std::is_void_v<R>) {
    // A named initiation: GCC 12 destroys a non-trivial temporary of a
    // co_await expression twice.
    auto init = [pool, f = std::move(f)](auto handler) mutable {
          boost::asio::post(pool, [f = std::move(f), handler = std::move(handler)]() mutable {
            std::exception_ptr err;
            try {
              f();
            } catch (...) {
              err = std::current_exception();
            }
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::dispatch(ex, [handler = std::move(handler), err]() mutable { std::move(handler)(err); });
          });
        };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr)>(
        std::move(init), boost::asio::use_awaitable);
  } else {
    auto init = [pool, f = std::move(f)](auto handler) mutable {
          boost::asio::post(pool, [f = std::move(f), handler = std::move(handler)]() mutable {
            std::exception_ptr err;
            std::optional<R> out;
            try {
              out.emplace(f());
            } catch (...) {
              err = std::current_exception();
            }
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::dispatch(ex, [handler = std::move(handler), err, out = std::move(out)]() mutable {
              if (err)
                std::move(handler)(err, R{});
              else
                std::move(handler)(nullptr, std::move(*out));
            });
          });
        };
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, R)>(
        std::move(init), boost::asio::use_awaitable);
  }
}

enum class BlockOnError {
  OnWorker,  // the calling thread is a runtime worker: waiting there could stall the runtime
  ShutDown,  // the runtime is shut down
};

// Runs `task` on the runtime's workers and waits on the calling thread for its
// result. Refused on a worker thread. An exception of the task is rethrown.
template <class T>
tl::expected<T, BlockOnError> block_on(Runtime& rt, boost::asio::awaitable<T> task) {
  if (Runtime::on_any_worker()) return tl::unexpected(BlockOnError::OnWorker);
  if (rt.is_shut_down()) return tl::unexpected(BlockOnError::ShutDown);
  auto strand = boost::asio::make_strand(worker_executor(rt));
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(strand, std::move(task), boost::asio::use_future).get();
    return {};
  } else {
    // Through an optional: a future needs a default-constructible value.
    auto wrap = [](boost::asio::awaitable<T> t) -> boost::asio::awaitable<std::optional<T>> {
      co_return std::optional<T>(co_await std::move(t));
    };
    auto fut = boost::asio::co_spawn(strand, wrap(std::move(task)), boost::asio::use_future);
    return std::move(*fut.get());
  }
}

}  // namespace qor::runtime::executor
