#pragma once
// The asynchronous runtime every component of an instance runs on: a fixed
// set of worker threads for tasks and a separate pool for blocking work
// (storage, MLS state I/O, key derivation), so that nothing blocking ever
// occupies a worker. One process-wide instance is built on first use and
// lives until the process ends; tests build their own.
//
// This header stays free of Asio so that the Python bindings can include it;
// components that run coroutines include "runtime/executor/asio.h".
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace qor::runtime::executor {

// Every thread the runtime starts bears this name (15 characters: the
// longest name Linux keeps).
inline constexpr const char* WORKER_THREAD_NAME = "qor-rt-worker-0";

struct RuntimeOptions {
  // Worker threads; 0 picks min(hardware threads, 4), or 2 when the
  // hardware cannot be queried.
  std::size_t workers = 0;
  // Threads of the blocking pool.
  std::size_t blocking_threads = 4;
};

enum class ShutdownOutcome {
  Clean,        // every task ended within the budget
  BudgetSpent,  // the budget ran out; the runtime was stopped with tasks still queued
  Refused,      // called on one of the runtime's own threads
  AlreadyDown,
};

const char* shutdown_outcome_text(ShutdownOutcome o);

// min(hardware threads, 4), 2 when unknown.
std::size_t default_worker_count();

class Runtime {
 public:
  struct Impl;

  // Starts the threads. Fails (with the cause) only when no thread at all can
  // be started; when fewer workers than asked can be started the runtime runs
  // with those it has.
  static tl::expected<std::unique_ptr<Runtime>, std::string> create(RuntimeOptions options = {});

  // The process-wide runtime, built on first call (thread-safe). Fails when
  // it cannot be built; a later call tries again.
  static tl::expected<Runtime*, std::string> global();
  // True once global() has succeeded.
  static bool global_initialized();

  ~Runtime();  // shuts down with a 5 s budget unless already down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::size_t worker_count() const;
  std::size_t blocking_thread_count() const;

  // True on a worker thread of this runtime / of any runtime.
  bool on_worker() const;
  static bool on_any_worker();
  // True on a blocking-pool thread of this runtime.
  bool on_blocking_thread() const;

  // Runs `task` on a worker / on the blocking pool. False once shut down.
  bool post(std::function<void()> task);
  bool post_blocking(std::function<void()> task);

  // Runs `f` on the blocking pool; the future holds its result (or its
  // exception). A runtime already shut down gives a future holding
  // std::runtime_error("runtime is shut down").
  template <class F>
  std::future<std::invoke_result_t<F>> spawn_blocking(F f) {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = task->get_future();
    if (!post_blocking([task] { (*task)(); })) {
      std::promise<R> p;
      p.set_exception(std::make_exception_ptr(std::runtime_error("runtime is shut down")));
      return p.get_future();
    }
    return fut;
  }

  // Registers a callback run (once, on the shutting-down thread) when
  // shutdown starts, before waiting for tasks: long-lived tasks use it to
  // fire their cancellation. Returns an id for remove_shutdown_hook.
  std::size_t add_shutdown_hook(std::function<void()> hook);
  void remove_shutdown_hook(std::size_t id);

  // Orderly shutdown: run the hooks, let queued and running tasks end, wait
  // for the threads within `budget`; past the budget the runtime is stopped
  // (queued handlers are dropped) and the threads joined. Refused on the
  // runtime's own threads (it would wait for itself).
  ShutdownOutcome shutdown(std::chrono::milliseconds budget);
  bool is_shut_down() const;

  Impl& impl() { return *impl_; }

 private:
  explicit Runtime(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the threads, which may outlive a refused shutdown
};

}  // namespace qor::runtime::executor
