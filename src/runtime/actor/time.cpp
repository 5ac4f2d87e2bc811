#include "runtime/actor/time.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <set>
#include <vector>

namespace qor::runtime::actor {

namespace asio = boost::asio;

// The completion always runs through the waiter's executor (which is kept
// busy while it is parked), never inside notify() or the cancellation.
template <class H>
struct Waiter::ParkedHandler final : Waiter::Parked {
  ParkedHandler(H h, asio::any_io_executor ex) : handler(std::move(h)), executor(std::move(ex)) {}
  void complete(boost::system::error_code ec) override {
    asio::post(executor, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }
  H handler;
  asio::any_io_executor executor;
};

// Every waiter of an execution context. A parked completion owns the
// coroutine that waits, which often owns the waiter: when the context shuts
// down with waits still parked, the completions are destroyed here (as the
// context's own services destroy their pending operations), which frees
// those coroutines.
class Waiter::Registry final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit Registry(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  void add(Waiter* w) {
    std::lock_guard lk(mu_);
    waiters_.insert(w);
  }
  void remove(Waiter* w) {
    std::lock_guard lk(mu_);
    waiters_.erase(w);
  }

 private:
  void shutdown() override {
    std::vector<std::unique_ptr<Parked>> dropped;
    {
      std::lock_guard lk(mu_);
      for (auto* w : waiters_)
        if (auto p = w->abandon()) dropped.push_back(std::move(p));
    }
    dropped.clear();  // outside the lock: the coroutines freed here remove their waiters
  }
  std::mutex mu_;
  std::set<Waiter*> waiters_;
};

Waiter::Waiter(const asio::any_io_executor& ex)
    : ex_(ex), registry_(&asio::use_service<Registry>(asio::query(ex, asio::execution::context))) {
  registry_->add(this);
}

Waiter::~Waiter() { registry_->remove(this); }

std::unique_ptr<Waiter::Parked> Waiter::abandon() {
  std::lock_guard lk(mu_);
  return std::move(parked_);
}

template <class H>
void Waiter::park(H handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto ex = asio::prefer(asio::any_io_executor(asio::get_associated_executor(handler, ex_)),
                         asio::execution::outstanding_work.tracked);
  auto p = std::make_unique<ParkedHandler<H>>(std::move(handler), std::move(ex));
  std::unique_lock lk(mu_);
  if (notified_) {
    notified_ = false;
    lk.unlock();
    p->complete({});
    return;
  }
  // Cancellation is emitted on the waiter's executor, as is this start, so
  // installing the handler here does not race with it.
  if (slot.is_connected())
    slot.assign([this](asio::cancellation_type_t type) {
      if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                   asio::cancellation_type::total)) != asio::cancellation_type::none)
        cancel_parked();
    });
  // One waiter at a time: a second wait ends the first one as cancelled.
  auto displaced = std::exchange(parked_, std::move(p));
  lk.unlock();
  if (displaced) displaced->complete(asio::error::operation_aborted);
}

void Waiter::cancel_parked() {
  std::unique_ptr<Parked> p;
  {
    std::lock_guard lk(mu_);
    p = std::move(parked_);
  }
  if (p) p->complete(asio::error::operation_aborted);
}

void Waiter::notify() {
  std::unique_ptr<Parked> p;
  {
    std::lock_guard lk(mu_);
    if (!parked_) {
      notified_ = true;
      return;
    }
    p = std::move(parked_);
  }
  p->complete({});
}

asio::awaitable<void> Waiter::wait() {
  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [this](auto handler) { park(std::move(handler)); }, asio::use_awaitable);
  co_await std::move(waiting);
}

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
