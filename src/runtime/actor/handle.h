#pragma once
// The actor's bounded mailbox and its sending side, ContextActorHandle.
//
// A queue of our own rather than an Asio channel: a sender must be able to
// reserve a slot before it builds the command (so a refused send can hand
// the command back), a refused try must keep the command, and the actor's
// loop polls the mailbox without waiting so that its fixed priority holds.
// The actor is woken through a Waiter whenever a command arrives or the last
// handle goes.
#include "runtime/actor/command.h"
#include "runtime/actor/time.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qor::runtime::actor {

inline constexpr std::size_t DEFAULT_MAILBOX_CAPACITY = 256;
inline constexpr Millis MAILBOX_SEND_BUDGET{30'000};

// "QOR-CTX-2130: actor is busy: ..." with its three payload texts.
ContextError mailbox_full_error(Millis waited);
ContextError inbox_closed_error();
ContextError reply_dropped_error();

namespace mailbox_detail {
struct Core {
  Core(std::size_t cap, std::shared_ptr<TimeSource> t) : capacity(cap), time(std::move(t)) {}
  enum class Push { Ok, Full, Closed };

  std::mutex mu;
  std::deque<ContextCommand> queue;
  std::size_t capacity;
  std::size_t reserved = 0;
  std::size_t senders = 0;
  bool receiver_gone = false;
  std::shared_ptr<Waiter> actor;  // woken on every arrival and when the last sender goes
  std::vector<std::shared_ptr<Waiter>> room;  // senders waiting for a free slot
  std::shared_ptr<TimeSource> time;

  // Moves `cmd` in only on Ok.
  Push try_push(ContextCommand& cmd);
  Push try_reserve();
  void push_reserved(ContextCommand cmd);
  void release_reservation();
  void wake_room();
};

struct SenderToken {
  explicit SenderToken(std::shared_ptr<Core> c);
  ~SenderToken();
  std::shared_ptr<Core> core;
};
}  // namespace mailbox_detail

class MailboxReceiver;

class ContextActorHandle {
 public:
  ContextActorHandle() = default;

  // Queues `cmd`, waiting at most `wait` for room. Refused: the command is
  // dropped (with the reply sender inside it).
  boost::asio::awaitable<Result<void>> send_with_timeout(ContextCommand cmd, Millis wait) const;
  // Never waits: Ok, or the busy error with the command handed back.
  std::optional<ContextError> try_send(ContextCommand& cmd) const;

  // Builds the command around a fresh reply, queues it within 30 s and waits
  // for the answer.
  template <class T, class Build>
  boost::asio::awaitable<Result<T>> send(Build build) const {
    auto [tx, rx] = make_reply<Result<T>>();
    auto cmd = build(std::move(tx));
    auto sending = send_with_timeout(std::move(cmd), MAILBOX_SEND_BUDGET);
    auto queued = co_await std::move(sending);
    if (!queued) co_return tl::unexpected(queued.error());
    auto answer = co_await rx.receive();
    if (!answer) co_return tl::unexpected(reply_dropped_error());
    co_return std::move(*answer);
  }

  // Like send, but the slot is reserved before the command is built, so a
  // refused send hands the built command back with the error.
  template <class T>
  struct Refused {
    ContextError error;
    std::unique_ptr<ContextCommand> command;  // none when the failure came after queuing
  };
  template <class T, class Build>
  boost::asio::awaitable<tl::expected<T, Refused<T>>> send_recover_on_failure(Build build) const {
    auto reserved = co_await reserve(MAILBOX_SEND_BUDGET);
    auto [tx, rx] = make_reply<Result<T>>();
    auto cmd = std::make_unique<ContextCommand>(build(std::move(tx)));
    if (reserved) {
      co_return tl::unexpected(Refused<T>{std::move(*reserved), std::move(cmd)});
    }
    core()->push_reserved(std::move(*cmd));
    auto answer = co_await rx.receive();
    if (!answer) co_return tl::unexpected(Refused<T>{reply_dropped_error(), nullptr});
    if (!*answer) co_return tl::unexpected(Refused<T>{std::move(answer->error()), nullptr});
    if constexpr (std::is_void_v<T>)
      co_return tl::expected<T, Refused<T>>{};
    else
      co_return std::move(**answer);
  }

  bool valid() const { return token_ != nullptr; }
  // True once the actor's receiving end is gone.
  bool closed() const;
  std::size_t queued() const;

 private:
  friend std::pair<ContextActorHandle, MailboxReceiver> make_mailbox(std::size_t, std::shared_ptr<TimeSource>);
  explicit ContextActorHandle(std::shared_ptr<mailbox_detail::SenderToken> t) : token_(std::move(t)) {}
  mailbox_detail::Core* core() const { return token_->core.get(); }
  // Reserves a slot within `wait`; an error when none could be had.
  boost::asio::awaitable<std::optional<ContextError>> reserve(Millis wait) const;

  std::shared_ptr<mailbox_detail::SenderToken> token_;
};

// The actor's receiving end. Dropping it closes the mailbox: later sends
// fail and queued commands are dropped unanswered.
class MailboxReceiver {
 public:
  MailboxReceiver() = default;
  MailboxReceiver(MailboxReceiver&&) noexcept = default;
  MailboxReceiver& operator=(MailboxReceiver&&) noexcept;
  ~MailboxReceiver();

  // Binds the wake-up of the consuming task (call once, on its executor).
  void bind(std::shared_ptr<Waiter> waiter);
  std::optional<ContextCommand> try_pop();
  // True when no handle is left (the mailbox may still hold commands).
  bool senders_gone() const;
  void close();

 private:
  friend std::pair<ContextActorHandle, MailboxReceiver> make_mailbox(std::size_t, std::shared_ptr<TimeSource>);
  explicit MailboxReceiver(std::shared_ptr<mailbox_detail::Core> c) : core_(std::move(c)) {}
  std::shared_ptr<mailbox_detail::Core> core_;
};

// A mailbox of `capacity` (at least 1) commands.
std::pair<ContextActorHandle, MailboxReceiver> make_mailbox(std::size_t capacity, std::shared_ptr<TimeSource> time);

}  // namespace qor::runtime::actor
