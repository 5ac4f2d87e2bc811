#pragma once
// One-shot replies. The command carries the sending end; the caller keeps the
// receiving end. A sending end dropped without a value closes the channel,
// so a command dropped anywhere (a closed mailbox, a handler cut off) never
// leaves its caller waiting.
#include "runtime/actor/time.h"

#include <boost/asio/this_coro.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qor::runtime::actor {

namespace reply_detail {
template <class T>
struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool closed = false;
  std::shared_ptr<Waiter> waiter;

  void finish(std::optional<T> v) {
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lk(mu);
      if (closed || value) return;
      if (v)
        value = std::move(v);
      else
        closed = true;
      w = waiter;
    }
    cv.notify_all();
    if (w) w->notify();
  }
};
}  // namespace reply_detail

template <class T>
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<reply_detail::State<T>> s) : s_(std::move(s)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  ~ReplySender() { close(); }

  // Sends once; later sends and a send to a caller that stopped waiting are dropped.
  void send(T value) {
    if (auto s = std::exchange(s_, nullptr)) s->finish(std::move(value));
  }
  bool valid() const { return s_ != nullptr; }

 private:
  void close() {
    if (auto s = std::exchange(s_, nullptr)) s->finish(std::nullopt);
  }
  std::shared_ptr<reply_detail::State<T>> s_;
};

template <class T>
class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  explicit ReplyReceiver(std::shared_ptr<reply_detail::State<T>> s) : s_(std::move(s)) {}

  // The answer, or nothing when the sending end was dropped unanswered.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto waiter = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor);
    {
      std::lock_guard lk(s_->mu);
      s_->waiter = waiter;
    }
    for (;;) {
      if (auto r = try_receive()) co_return r;
      {
        std::lock_guard lk(s_->mu);
        if (s_->closed && !s_->value) co_return std::nullopt;
      }
      co_await waiter->wait();
    }
  }

  // Blocks the calling thread (never a runtime worker) until answered or closed.
  std::optional<T> receive_blocking() {
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->closed || s_->value; });
    return std::exchange(s_->value, std::nullopt);
  }

  std::optional<T> try_receive() {
    std::lock_guard lk(s_->mu);
    return std::exchange(s_->value, std::nullopt);
  }

 private:
  std::shared_ptr<reply_detail::State<T>> s_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
  auto s = std::make_shared<reply_detail::State<T>>();
  return {ReplySender<T>(s), ReplyReceiver<T>(s)};
}

}  // namespace qor::runtime::actor
