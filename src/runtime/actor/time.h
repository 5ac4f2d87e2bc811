#pragma once
// Monotonic time and sleeping for actors, real or driven by a test. The loop,
// the persist throttle and the handler budgets all wait through a
// TimeSource, so a test can move time forward by hand and see exactly which
// timer fires.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace qor::runtime::actor {

using Millis = std::chrono::milliseconds;

// A wake-up token a coroutine can wait on and any thread can set. A notify
// before the wait is kept; several notifies before one wait count once. A
// wait cut off by cancellation leaves the token as it was, so a notify that
// comes after it is kept for the next wait. One waiter at a time.
class Waiter {
 public:
  explicit Waiter(const boost::asio::any_io_executor& ex);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  void notify();
  // Returns once notified; throws on cancellation.
  boost::asio::awaitable<void> wait();

 private:
  // The parked completion; completing it posts to the waiter's own executor.
  struct Parked {
    virtual ~Parked() = default;
    virtual void complete(boost::system::error_code ec) = 0;
  };
  template <class H>
  struct ParkedHandler;
  template <class H>
  void park(H handler);
  void cancel_parked();
  // Drops the parked completion without running it (the execution context
  // is shutting down and will run nothing more).
  std::unique_ptr<Parked> abandon();
  class Registry;
  friend class Registry;

  boost::asio::any_io_executor ex_;
  Registry* registry_ = nullptr;
  std::mutex mu_;
  bool notified_ = false;
  std::unique_ptr<Parked> parked_;
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Monotonic time since an arbitrary origin.
  virtual Millis now() const = 0;
  // Returns once now() >= deadline; cancellable (throws when cancelled).
  virtual boost::asio::awaitable<void> sleep_until(Millis deadline) = 0;
};

// The steady clock and Asio timers.
class SystemTime final : public TimeSource {
 public:
  Millis now() const override;
  boost::asio::awaitable<void> sleep_until(Millis deadline) override;
};

// Time that moves only when a test advances it; sleepers whose deadline is
// reached are woken at once.
class ManualTime final : public TimeSource {
 public:
  explicit ManualTime(Millis start = Millis(1'000'000)) : now_(start) {}
  Millis now() const override;
  boost::asio::awaitable<void> sleep_until(Millis deadline) override;
  void advance(Millis by);
  // Sleepers currently waiting (for tests that wait until a task sleeps).
  std::size_t sleepers() const;

 private:
  struct Sleeper {
    Millis deadline;
    std::shared_ptr<Waiter> waiter;
  };
  mutable std::mutex mu_;
  Millis now_;
  std::vector<Sleeper> sleepers_;
};

}  // namespace qor::runtime::actor
