#include "ffi/python/runtime.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace qor::ffi::python {
namespace {

namespace asio = boost::asio;
// Every runtime thread bears this name (15 characters: the kernel's limit).
constexpr const char* THREAD_NAME = "qor-core-worker";
thread_local bool t_runtime_thread = false;
std::atomic<Runtime*> g_runtime{nullptr};
std::mutex g_init_mu;

std::size_t workers_for(unsigned hardware) {
  if (hardware == 0) return 2;
  return std::min<std::size_t>(hardware, 4);
}

}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  asio::io_context blocking;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_work{io.get_executor()};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_work{blocking.get_executor()};
  std::vector<std::thread> threads;
  std::size_t workers = 0;

  void start(asio::io_context& ctx, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      threads.emplace_back([&ctx] {
        t_runtime_thread = true;
        pthread_setname_np(pthread_self(), THREAD_NAME);
        ctx.run();
      });
      // The runtime lives until the process ends.
      threads.back().detach();
    }
  }
};

Runtime::Runtime() : impl_(new Impl) {
  impl_->workers = workers_for(std::thread::hardware_concurrency());
  impl_->start(impl_->io, impl_->workers);
  impl_->start(impl_->blocking, 2);
}

Runtime& Runtime::init() {
  std::lock_guard lock(g_init_mu);
  if (auto* r = g_runtime.load()) return *r;
  // Never destroyed: worker threads may still run during interpreter exit.
  auto* r = new Runtime();
  g_runtime.store(r);
  return *r;
}

Runtime* Runtime::get() { return g_runtime.load(); }

asio::any_io_executor Runtime::io() const { return impl_->io.get_executor(); }
asio::any_io_executor Runtime::blocking() const { return impl_->blocking.get_executor(); }
std::size_t Runtime::worker_count() const { return impl_->workers; }
bool Runtime::on_runtime_thread() { return t_runtime_thread; }

void Runtime::post(std::function<void()> f) { asio::post(impl_->io, std::move(f)); }

bool Runtime::sleep_on_runtime(std::chrono::milliseconds d) {
  if (on_runtime_thread()) return false;
  std::promise<void> done;
  auto fut = done.get_future();
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, d);
  timer->async_wait([timer, &done](const boost::system::error_code&) { done.set_value(); });
  fut.wait();
  return true;
}

}  // namespace qor::ffi::python
