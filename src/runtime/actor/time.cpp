#include "runtime/actor/time.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace qor::runtime::actor {

namespace asio = boost::asio;

asio::awaitable<void> Waiter::wait() { co_await channel_.async_receive(asio::use_awaitable); }

Millis SystemTime::now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

asio::awaitable<void> SystemTime::sleep_until(Millis deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(std::chrono::steady_clock::time_point(deadline));
  co_await timer.async_wait(asio::use_awaitable);
}

Millis ManualTime::now() const {
  std::lock_guard lk(mu_);
  return now_;
}

std::size_t ManualTime::sleepers() const {
  std::lock_guard lk(mu_);
  return sleepers_.size();
}

asio::awaitable<void> ManualTime::sleep_until(Millis deadline) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lk(mu_);
    if (now_ >= deadline) co_return;
    sleepers_.push_back({deadline, waiter});
  }
  struct Unregister {
    ManualTime* self;
    Waiter* w;
    ~Unregister() {
      std::lock_guard lk(self->mu_);
      std::erase_if(self->sleepers_, [&](const Sleeper& s) { return s.waiter.get() == w; });
    }
  } unregister{this, waiter.get()};
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (now_ >= deadline) co_return;
    }
    co_await waiter->wait();
  }
}

void ManualTime::advance(Millis by) {
  std::vector<std::shared_ptr<Waiter>> due;
  {
    std::lock_guard lk(mu_);
    now_ += by;
    for (auto& s : sleepers_)
      if (s.deadline <= now_) due.push_back(s.waiter);
  }
  for (auto& w : due) w->notify();
}

}  // namespace qor::runtime::actor
