#pragma once
// The module's view of the process-wide runtime (min(hardware threads, 4)
// workers and a blocking pool): built on first import, never stopped.
// Binding calls block on it from their own thread, never from a runtime
// thread (that would deadlock), and release the interpreter lock first.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <tl/expected.hpp>

namespace qor::runtime::executor {
class Runtime;
}

namespace qor::ffi::python {

class Runtime {
 public:
  // Builds the runtime once; later calls return the same one.
  static Runtime& init();
  // The runtime, or none before init.
  static Runtime* get();

  boost::asio::any_io_executor io() const;
  boost::asio::any_io_executor blocking() const;
  std::size_t worker_count() const;
  runtime::executor::Runtime& executor() const;
  // True on a thread the runtime started.
  static bool on_runtime_thread();

  // Runs `f` on a worker and waits for it. Refused (nullopt) on a runtime thread.
  template <class F>
  auto run(F f) -> std::optional<decltype(f())> {
    if (on_runtime_thread()) return std::nullopt;
    using R = decltype(f());
    std::promise<R> p;
    auto fut = p.get_future();
    post([&] {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          p.set_value();
        } else {
          p.set_value(f());
        }
      } catch (...) {
        p.set_exception(std::current_exception());
      }
    });
    if constexpr (std::is_void_v<R>) {
      fut.get();
      return std::optional<std::monostate>{};
    } else {
      return fut.get();
    }
  }

  // Waits `d` on a runtime timer (so the runtime is known to be alive).
  bool sleep_on_runtime(std::chrono::milliseconds d);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  void post(std::function<void()> f);
  struct Impl;
  Impl* impl_;
};

// The text of the RuntimeError raised when the runtime is missing.
inline constexpr const char* RUNTIME_NOT_INITIALISED =
    "_qor_core runtime not initialised; was the module imported correctly?";
// The text raised when a blocking call is made from a runtime thread.
inline constexpr const char* ON_RUNTIME_THREAD =
    "blocking QOR call refused on a runtime worker thread (it would deadlock)";

}  // namespace qor::ffi::python
