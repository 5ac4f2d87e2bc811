#pragma once
// A bounded multi-producer, single-consumer queue for coroutines on Asio.
//
// Senders are counted: when the last Sender is destroyed the queue is closed
// for receiving once drained, so a consumer loop ends by itself. When the
// Receiver is destroyed, every later send fails with Closed. Items already
// queued when the last sender goes are still delivered (Asio's own channel
// discards them on close, which is why this wrapper exists).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace mailbox {

enum class SendResult { Ok, Full, Closed };

inline const char* send_result_text(SendResult r) {
  switch (r) {
    case SendResult::Ok: return "ok";
    case SendResult::Full: return "channel full";
    case SendResult::Closed: return "channel closed";
  }
  return "unknown";
}

namespace detail {
struct End {};

template <class T>
struct Shared {
  using Item = std::variant<T, End>;
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Item)>;
  Shared(const boost::asio::any_io_executor& ex, std::size_t capacity) : channel(ex, capacity) {}
  Channel channel;
  std::atomic<std::size_t> senders{0};
  std::atomic<bool> receiver_gone{false};
};

// One per group of Sender copies; its destruction means "no sender left".
template <class T>
struct SenderToken {
  std::shared_ptr<Shared<T>> shared;
  explicit SenderToken(std::shared_ptr<Shared<T>> s) : shared(std::move(s)) { shared->senders.fetch_add(1); }
  ~SenderToken() {
    if (shared->senders.fetch_sub(1) == 1) {
      // Wake a waiting receiver; if the queue is full the receiver is busy
      // and notices the missing senders once it has drained the queue.
      (void)shared->channel.try_send(boost::system::error_code{}, typename Shared<T>::Item(End{}));
    }
  }
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_mailbox(const boost::asio::any_io_executor& ex, std::size_t capacity);

template <class T>
class Sender {
 public:
  Sender() = default;

  // Never waits: Full when the queue has no room, Closed when the receiver is gone.
  SendResult try_send(T item) const {
    if (!token_ || token_->shared->receiver_gone.load()) return SendResult::Closed;
    auto& ch = token_->shared->channel;
    if (ch.try_send(boost::system::error_code{}, typename detail::Shared<T>::Item(std::move(item))))
      return SendResult::Ok;
    return ch.is_open() && !token_->shared->receiver_gone.load() ? SendResult::Full : SendResult::Closed;
  }

  // Waits for room; false when the receiver is gone.
  boost::asio::awaitable<bool> send(T item) const {
    if (!token_ || token_->shared->receiver_gone.load()) co_return false;
    // A named local, not a temporary: GCC 12 mishandles non-trivial temporaries across co_await.
    typename detail::Shared<T>::Item wrapped(std::move(item));
    auto [ec] = co_await token_->shared->channel.async_send(boost::system::error_code{}, std::move(wrapped),
                                                            boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
  }

  bool valid() const { return token_ != nullptr; }
  // True once the receiver is gone (or for a sender that was never set): every send fails.
  bool closed() const { return !token_ || token_->shared->receiver_gone.load(); }
  void reset() { token_.reset(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_mailbox(const boost::asio::any_io_executor&, std::size_t);
  explicit Sender(std::shared_ptr<detail::SenderToken<T>> t) : token_(std::move(t)) {}
  std::shared_ptr<detail::SenderToken<T>> token_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    shared_ = std::move(o.shared_);
    return *this;
  }
  ~Receiver() { close(); }

  // The next item; nullopt once every sender is gone and the queue is empty.
  boost::asio::awaitable<std::optional<T>> receive() {
    if (!shared_) co_return std::nullopt;
    for (;;) {
      if (auto item = try_receive()) co_return item;
      if (shared_->senders.load() == 0) {
        if (auto item = try_receive()) co_return item;  // raced with the last send
        co_return std::nullopt;
      }
      auto [ec, item] = co_await shared_->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return std::nullopt;
      if (auto* v = std::get_if<T>(&item)) co_return std::move(*v);
      // An end marker: loop to re-check the queue and the sender count.
    }
  }

  // Never waits.
  std::optional<T> try_receive() {
    if (!shared_) return std::nullopt;
    for (;;) {
      std::optional<T> out;
      bool got = false;
      shared_->channel.try_receive([&](boost::system::error_code ec, typename detail::Shared<T>::Item item) {
        got = !ec;
        if (!ec)
          if (auto* v = std::get_if<T>(&item)) out = std::move(*v);
      });
      if (!got) return std::nullopt;
      if (out) return out;
      // skipped an end marker
    }
  }

  void close() {
    if (shared_) {
      shared_->receiver_gone.store(true);
      // Items still queued are destroyed now: Asio keeps them until the
      // channel itself goes, which the senders' copies would delay forever.
      while (try_receive()) {
      }
      shared_->channel.close();  // fails senders waiting for room
      shared_.reset();
    }
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_mailbox(const boost::asio::any_io_executor&, std::size_t);
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : shared_(std::move(s)) {}
  std::shared_ptr<detail::Shared<T>> shared_;
};

// A queue of `capacity` items with one Sender and its Receiver; copy the Sender to add producers.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_mailbox(const boost::asio::any_io_executor& ex, std::size_t capacity) {
  auto shared = std::make_shared<detail::Shared<T>>(ex, capacity);
  auto token = std::make_shared<detail::SenderToken<T>>(shared);
  return {Sender<T>(std::move(token)), Receiver<T>(std::move(shared))};
}

}  // namespace mailbox
