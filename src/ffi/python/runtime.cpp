#include "ffi/python/runtime.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/executor/asio.h"

namespace qor::ffi::python {
namespace {

namespace asio = boost::asio;

std::atomic<python::Runtime*> g_runtime{nullptr};

}  // namespace

struct Runtime::Impl {
  runtime::executor::Runtime* rt;
};

Runtime::Runtime() : impl_(nullptr) {
  auto rt = runtime::executor::Runtime::global();
  if (!rt) throw std::runtime_error(rt.error());
  impl_ = new Impl{*rt};
}

Runtime& Runtime::init() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (auto* r = g_runtime.load()) return *r;
  // Never destroyed: the process runtime lives until the process ends.
  auto* r = new Runtime();
  g_runtime.store(r);
  return *r;
}

Runtime* Runtime::get() { return g_runtime.load(); }

asio::any_io_executor Runtime::io() const { return runtime::executor::worker_executor(*impl_->rt); }
asio::any_io_executor Runtime::blocking() const { return runtime::executor::blocking_executor(*impl_->rt); }
std::size_t Runtime::worker_count() const { return impl_->rt->worker_count(); }
runtime::executor::Runtime& Runtime::executor() const { return *impl_->rt; }

bool Runtime::on_runtime_thread() {
  if (runtime::executor::Runtime::on_any_worker()) return true;
  auto* r = get();
  return r && r->impl_->rt->on_blocking_thread();
}

void Runtime::post(std::function<void()> f) { impl_->rt->post(std::move(f)); }

bool Runtime::sleep_on_runtime(std::chrono::milliseconds d) {
  if (on_runtime_thread()) return false;
  std::promise<void> done;
  auto fut = done.get_future();
  auto timer = std::make_shared<asio::steady_timer>(io(), d);
  timer->async_wait([timer, &done](const boost::system::error_code&) { done.set_value(); });
  fut.wait();
  return true;
}

}  // namespace qor::ffi::python
