#pragma once
// An asynchronous mutex, held across awaits, never blocking a thread. A
// waiter cut off by cancellation takes nothing with it: the mutex stays free
// for the others.
#include "runtime/actor/time.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qor::runtime::supervisor {

class AsyncMutex {
 public:
  explicit AsyncMutex(const boost::asio::any_io_executor&) {}

  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->unlock();
    }

   private:
    AsyncMutex* m_;
  };

  boost::asio::awaitable<Guard> lock() {
    if (try_take()) co_return Guard(this);
    auto me = std::make_shared<actor::Waiter>(co_await boost::asio::this_coro::executor);
    Queued queued(this, me);
    for (;;) {
      if (try_take()) co_return Guard(this);  // after queueing, so a release meanwhile is not missed
      co_await me->wait();
    }
  }

 private:
  // Keeps a waiter in the queue for as long as it waits.
  struct Queued {
    Queued(AsyncMutex* m, std::shared_ptr<actor::Waiter> w) : m(m), w(std::move(w)) {
      std::lock_guard lk(m->mu_);
      m->waiting_.push_back(this->w);
    }
    ~Queued() {
      std::lock_guard lk(m->mu_);
      std::erase(m->waiting_, w);
    }
    AsyncMutex* m;
    std::shared_ptr<actor::Waiter> w;
  };

  bool try_take() {
    std::lock_guard lk(mu_);
    if (held_) return false;
    held_ = true;
    return true;
  }

  // Every waiter is woken: one takes the mutex, the others queue again, and
  // none is lost to a waiter that was cancelled just after its wake-up.
  void unlock() {
    std::vector<std::shared_ptr<actor::Waiter>> wake;
    {
      std::lock_guard lk(mu_);
      held_ = false;
      wake = waiting_;
    }
    for (auto& w : wake) w->notify();
  }

  std::mutex mu_;
  bool held_ = false;
  std::vector<std::shared_ptr<actor::Waiter>> waiting_;
};

}  // namespace qor::runtime::supervisor
