#include "runtime/actor/handle.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <limits>

namespace qor::runtime::actor {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using mailbox_detail::Core;

ContextError mailbox_full_error(Millis waited) {
  return ContextError::actor_busy("mailbox full for " +
                                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
                                  " seconds");
}
ContextError inbox_closed_error() { return ContextError::actor_busy("actor inbox is closed — actor has terminated"); }
ContextError reply_dropped_error() { return ContextError::actor_busy("actor dropped reply channel before replying"); }

namespace mailbox_detail {

Core::Push Core::try_push(ContextCommand& cmd) {
  std::shared_ptr<Waiter> wake;
  {
    std::lock_guard lk(mu);
    if (receiver_gone) return Push::Closed;
    if (queue.size() + reserved >= capacity) return Push::Full;
    queue.push_back(std::move(cmd));
    wake = actor;
  }
  if (wake) wake->notify();
  return Push::Ok;
}

Core::Push Core::try_reserve() {
  std::lock_guard lk(mu);
  if (receiver_gone) return Push::Closed;
  if (queue.size() + reserved >= capacity) return Push::Full;
  ++reserved;
  return Push::Ok;
}

void Core::push_reserved(ContextCommand cmd) {
  std::shared_ptr<Waiter> wake;
  {
    std::lock_guard lk(mu);
    --reserved;
    if (receiver_gone) return;  // dropped here, outside nothing: its reply closes
    queue.push_back(std::move(cmd));
    wake = actor;
  }
  if (wake) wake->notify();
}

void Core::wake_room() {
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lk(mu);
    waiting = room;
  }
  for (auto& w : waiting) w->notify();
}

SenderToken::SenderToken(std::shared_ptr<Core> c) : core(std::move(c)) {
  std::lock_guard lk(core->mu);
  ++core->senders;
}

SenderToken::~SenderToken() {
  std::shared_ptr<Waiter> wake;
  {
    std::lock_guard lk(core->mu);
    if (--core->senders == 0) wake = core->actor;
  }
  if (wake) wake->notify();
}

}  // namespace mailbox_detail

namespace handle_detail {
// Registers a room waiter for as long as it lives.
struct RoomWait {
  Core* core;
  std::shared_ptr<Waiter> waiter;
  RoomWait(Core* c, std::shared_ptr<Waiter> w) : core(c), waiter(std::move(w)) {
    std::lock_guard lk(core->mu);
    core->room.push_back(waiter);
  }
  ~RoomWait() {
    std::lock_guard lk(core->mu);
    std::erase(core->room, waiter);
  }
};

Millis deadline_after(const TimeSource& time, Millis wait) {
  auto now = time.now();
  if (wait > Millis::max() - now) return Millis::max();
  return now + wait;
}

// Waits until `attempt` stops answering Full or the deadline passes.
template <class Attempt>
asio::awaitable<Core::Push> wait_for_room(Core* core, Millis wait, Attempt attempt) {
  auto first = attempt();
  if (first != Core::Push::Full) co_return first;
  auto deadline = deadline_after(*core->time, wait);
  RoomWait rw(core, std::make_shared<Waiter>(co_await asio::this_coro::executor));
  for (;;) {
    auto r = attempt();  // after registering, so a slot freed meanwhile is not missed
    if (r != Core::Push::Full) co_return r;
    if (core->time->now() >= deadline) co_return Core::Push::Full;
    if (deadline == Millis::max())
      co_await rw.waiter->wait();
    else
      co_await (rw.waiter->wait() || core->time->sleep_until(deadline));
  }
}
}  // namespace handle_detail

asio::awaitable<Result<void>> ContextActorHandle::send_with_timeout(ContextCommand cmd, Millis wait) const {
  if (!token_) co_return tl::unexpected(inbox_closed_error());
  auto* c = core();
  auto r = co_await handle_detail::wait_for_room(c, wait, [&] { return c->try_push(cmd); });
  if (r == Core::Push::Ok) co_return Result<void>{};
  if (r == Core::Push::Closed) co_return tl::unexpected(inbox_closed_error());
  co_return tl::unexpected(mailbox_full_error(wait));
}

std::optional<ContextError> ContextActorHandle::try_send(ContextCommand& cmd) const {
  if (!token_) return inbox_closed_error();
  switch (core()->try_push(cmd)) {
    case Core::Push::Ok: return std::nullopt;
    case Core::Push::Full: return mailbox_full_error(Millis(0));
    case Core::Push::Closed: break;
  }
  return inbox_closed_error();
}

asio::awaitable<std::optional<ContextError>> ContextActorHandle::reserve(Millis wait) const {
  if (!token_) co_return inbox_closed_error();
  auto* c = core();
  auto r = co_await handle_detail::wait_for_room(c, wait, [&] { return c->try_reserve(); });
  if (r == Core::Push::Ok) co_return std::nullopt;
  if (r == Core::Push::Closed) co_return inbox_closed_error();
  co_return mailbox_full_error(wait);
}

bool ContextActorHandle::closed() const {
  if (!token_) return true;
  std::lock_guard lk(core()->mu);
  return core()->receiver_gone;
}

std::size_t ContextActorHandle::queued() const {
  if (!token_) return 0;
  std::lock_guard lk(core()->mu);
  return core()->queue.size();
}

MailboxReceiver& MailboxReceiver::operator=(MailboxReceiver&& o) noexcept {
  close();
  core_ = std::move(o.core_);
  return *this;
}

MailboxReceiver::~MailboxReceiver() { close(); }

void MailboxReceiver::bind(std::shared_ptr<Waiter> waiter) {
  std::lock_guard lk(core_->mu);
  core_->actor = std::move(waiter);
}

std::optional<ContextCommand> MailboxReceiver::try_pop() {
  if (!core_) return std::nullopt;
  std::optional<ContextCommand> out;
  {
    std::lock_guard lk(core_->mu);
    if (core_->queue.empty()) return std::nullopt;
    out.emplace(std::move(core_->queue.front()));
    core_->queue.pop_front();
  }
  core_->wake_room();
  return out;
}

bool MailboxReceiver::senders_gone() const {
  if (!core_) return true;
  std::lock_guard lk(core_->mu);
  return core_->senders == 0;
}

void MailboxReceiver::close() {
  if (!core_) return;
  std::deque<ContextCommand> dropped;
  {
    std::lock_guard lk(core_->mu);
    core_->receiver_gone = true;
    core_->actor.reset();
    dropped.swap(core_->queue);
  }
  core_->wake_room();
  core_.reset();
  // `dropped` goes here, outside the lock: each command's reply closes.
}

std::pair<ContextActorHandle, MailboxReceiver> make_mailbox(std::size_t capacity, std::shared_ptr<TimeSource> time) {
  auto core = std::make_shared<Core>(capacity == 0 ? 1 : capacity, std::move(time));
  auto token = std::make_shared<mailbox_detail::SenderToken>(core);
  return {ContextActorHandle(std::move(token)), MailboxReceiver(std::move(core))};
}

}  // namespace qor::runtime::actor
