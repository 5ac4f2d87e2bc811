#include "runtime/executor/runtime.h"

#include "runtime/executor/asio.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace qor::runtime::executor {

namespace asio = boost::asio;

struct Runtime::Impl {
  Impl(std::size_t workers, std::size_t blocking)
      : io(static_cast<int>(workers)),
        blocking_io(static_cast<int>(blocking)),
        io_guard(io.get_executor()),
        blocking_guard(blocking_io.get_executor()) {}

  asio::io_context io;
  asio::io_context blocking_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_guard;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_guard;
  std::vector<std::thread> workers;
  std::vector<std::thread> blocking;

  std::mutex mu;
  std::condition_variable cv;
  std::size_t running_workers = 0;   // worker threads still inside run()
  std::size_t running_blocking = 0;  // blocking-pool threads still inside run()
  bool down = false;
  bool shutting = false;
  std::map<std::size_t, std::function<void()>> hooks;
  std::size_t next_hook = 1;
};

namespace runtime_detail {
thread_local const Runtime::Impl* current_worker = nullptr;
thread_local const Runtime::Impl* current_blocking = nullptr;

void thread_main(std::shared_ptr<Runtime::Impl> impl, bool worker) {
  pthread_setname_np(pthread_self(), WORKER_THREAD_NAME);
  (worker ? current_worker : current_blocking) = impl.get();
  auto& io = worker ? impl->io : impl->blocking_io;
  for (;;) {
    try {
      io.run();
      break;
    } catch (...) {
      // A task's exception must not take the thread down; the task itself
      // reports its own failure (futures, replies). Keep serving.
    }
  }
  (worker ? current_worker : current_blocking) = nullptr;
  std::lock_guard lk(impl->mu);
  --(worker ? impl->running_workers : impl->running_blocking);
  impl->cv.notify_all();
}

// Starts up to `n` threads; returns how many started.
std::size_t start(const std::shared_ptr<Runtime::Impl>& impl, std::size_t n, bool worker) {
  auto& list = worker ? impl->workers : impl->blocking;
  for (std::size_t i = 0; i < n; ++i) {
    auto& running = worker ? impl->running_workers : impl->running_blocking;
    {
      std::lock_guard lk(impl->mu);
      ++running;
    }
    try {
      list.emplace_back(thread_main, impl, worker);
    } catch (const std::system_error&) {
      std::lock_guard lk(impl->mu);
      --running;
      break;
    }
  }
  return list.size();
}

struct Holder {
  std::mutex mu;
  Runtime* rt = nullptr;  // never destroyed: lives until the process ends
};
Holder& holder() {
  static Holder* h = new Holder;
  return *h;
}
}  // namespace runtime_detail

const char* shutdown_outcome_text(ShutdownOutcome o) {
  switch (o) {
    case ShutdownOutcome::Clean: return "clean";
    case ShutdownOutcome::BudgetSpent: return "shutdown budget spent";
    case ShutdownOutcome::Refused: return "shutdown refused on a runtime thread";
    case ShutdownOutcome::AlreadyDown: return "already shut down";
  }
  return "unknown";
}

std::size_t default_worker_count() {
  unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) return 2;
  return std::min<std::size_t>(hw, 4);
}

Runtime::Runtime(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

tl::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(RuntimeOptions options) {
  std::size_t workers = options.workers ? options.workers : default_worker_count();
  std::size_t blocking = std::max<std::size_t>(options.blocking_threads, 1);
  std::shared_ptr<Impl> impl;
  try {
    impl = std::make_shared<Impl>(workers, blocking);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string("runtime could not be created: ") + e.what());
  }
  auto started_workers = runtime_detail::start(impl, workers, true);
  auto started_blocking = started_workers ? runtime_detail::start(impl, blocking, false) : 0;
  auto rt = std::unique_ptr<Runtime>(new Runtime(impl));
  if (started_workers == 0 || started_blocking == 0) {
    rt->shutdown(std::chrono::milliseconds(1000));
    return tl::unexpected(std::string("runtime could not be created: no thread could be started"));
  }
  return rt;
}

tl::expected<Runtime*, std::string> Runtime::global() {
  auto& h = runtime_detail::holder();
  std::lock_guard lk(h.mu);
  if (h.rt) return h.rt;
  auto rt = create();
  if (!rt) return tl::unexpected(rt.error());
  h.rt = rt->release();
  return h.rt;
}

bool Runtime::global_initialized() {
  auto& h = runtime_detail::holder();
  std::lock_guard lk(h.mu);
  return h.rt != nullptr;
}

Runtime::~Runtime() {
  if (!is_shut_down()) {
    if (shutdown(std::chrono::milliseconds(5000)) == ShutdownOutcome::Refused) {
      // Destroyed on one of its own threads: stop, and let the threads end
      // on their own (they hold the shared state).
      impl_->io.stop();
      impl_->blocking_io.stop();
      for (auto& t : impl_->workers)
        if (t.joinable()) t.detach();
      for (auto& t : impl_->blocking)
        if (t.joinable()) t.detach();
    }
  }
}

std::size_t Runtime::worker_count() const { return impl_->workers.size(); }
std::size_t Runtime::blocking_thread_count() const { return impl_->blocking.size(); }
bool Runtime::on_worker() const { return runtime_detail::current_worker == impl_.get(); }
bool Runtime::on_any_worker() { return runtime_detail::current_worker != nullptr; }
bool Runtime::on_blocking_thread() const { return runtime_detail::current_blocking == impl_.get(); }

bool Runtime::post(std::function<void()> task) {
  if (is_shut_down()) return false;
  asio::post(impl_->io, std::move(task));
  return true;
}

bool Runtime::post_blocking(std::function<void()> task) {
  if (is_shut_down()) return false;
  asio::post(impl_->blocking_io, std::move(task));
  return true;
}

std::size_t Runtime::add_shutdown_hook(std::function<void()> hook) {
  std::lock_guard lk(impl_->mu);
  auto id = impl_->next_hook++;
  impl_->hooks.emplace(id, std::move(hook));
  return id;
}

void Runtime::remove_shutdown_hook(std::size_t id) {
  std::lock_guard lk(impl_->mu);
  impl_->hooks.erase(id);
}

bool Runtime::is_shut_down() const {
  std::lock_guard lk(impl_->mu);
  return impl_->down || impl_->shutting;
}

ShutdownOutcome Runtime::shutdown(std::chrono::milliseconds budget) {
  if (on_worker() || on_blocking_thread()) return ShutdownOutcome::Refused;
  std::map<std::size_t, std::function<void()>> hooks;
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->down || impl_->shutting) return ShutdownOutcome::AlreadyDown;
    impl_->shutting = true;
    hooks.swap(impl_->hooks);
  }
  auto deadline = std::chrono::steady_clock::now() + budget;
  for (auto& [id, hook] : hooks) hook();
  // Workers first: their tasks may still hand work to the blocking pool.
  asio::post(impl_->io, [impl = impl_.get()] { impl->io_guard.reset(); });
  auto outcome = ShutdownOutcome::Clean;
  {
    std::unique_lock lk(impl_->mu);
    if (!impl_->cv.wait_until(lk, deadline, [&] { return impl_->running_workers == 0; })) {
      outcome = ShutdownOutcome::BudgetSpent;
      impl_->io.stop();
    }
  }
  for (auto& t : impl_->workers)
    if (t.joinable()) t.join();
  asio::post(impl_->blocking_io, [impl = impl_.get()] { impl->blocking_guard.reset(); });
  {
    std::unique_lock lk(impl_->mu);
    if (!impl_->cv.wait_until(lk, deadline, [&] { return impl_->running_blocking == 0; })) {
      outcome = ShutdownOutcome::BudgetSpent;
      impl_->blocking_io.stop();
    }
  }
  for (auto& t : impl_->blocking)
    if (t.joinable()) t.join();
  std::lock_guard lk(impl_->mu);
  impl_->down = true;
  impl_->shutting = false;
  return outcome;
}

boost::asio::any_io_executor worker_executor(Runtime& rt) { return rt.impl().io.get_executor(); }
boost::asio::any_io_executor blocking_executor(Runtime& rt) { return rt.impl().blocking_io.get_executor(); }

}  // namespace qor::runtime::executor
