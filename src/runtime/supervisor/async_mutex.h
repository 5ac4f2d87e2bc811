#pragma once
// An asynchronous mutex: a channel of capacity 1 holding the token. Held
// across awaits, never blocking a thread.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qor::runtime::supervisor {

class AsyncMutex {
 public:
  explicit AsyncMutex(const boost::asio::any_io_executor& ex) : token_(ex, 1) {
    (void)token_.try_send(boost::system::error_code{});
  }

  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) (void)m_->token_.try_send(boost::system::error_code{});
    }

   private:
    AsyncMutex* m_;
  };

  boost::asio::awaitable<Guard> lock() {
    co_await token_.async_receive(boost::asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> token_;
};

}  // namespace qor::runtime::supervisor
