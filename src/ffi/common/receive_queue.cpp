#include "ffi/common/receive_queue.h"

#include <chrono>
#include <vector>

namespace qor::ffi::common {

ReceivedMessage overflow_warning(std::string context_id, std::uint64_t instance_id) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return ReceivedMessage{std::string(SYSTEM_SENDER), util::Bytes(OVERFLOW_WARNING.begin(), OVERFLOW_WARNING.end()),
                         std::move(context_id), static_cast<double>(secs.count()), instance_id};
}

ReceiveQueue::ReceiveQueue(std::string context_id, std::uint64_t instance_id, std::size_t capacity)
    : context_id_(std::move(context_id)), instance_id_(instance_id), capacity_(capacity == 0 ? 1 : capacity) {}

std::function<void()> ReceiveQueue::take_waiter_locked() {
  if (waiters_.empty()) return {};
  auto it = waiters_.begin();
  auto f = std::move(it->second);
  waiters_.erase(it);
  return f;
}

ReceiveQueue::Push ReceiveQueue::push(ReceivedMessage m) {
  std::function<void()> wake;
  Push result = Push::Queued;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Push::Closed;
    if (messages_ >= capacity_) {
      // Drop the oldest message (never the unread warning).
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->warning) {
          entries_.erase(it);
          --messages_;
          break;
        }
      }
      ++dropped_;
      result = Push::DroppedOldest;
    }
    entries_.push_back(Entry{std::move(m), false});
    ++messages_;
    if (result == Push::DroppedOldest && !warning_queued_) {
      entries_.push_back(Entry{overflow_warning(context_id_, instance_id_), true});
      warning_queued_ = true;
    }
    wake = take_waiter_locked();
  }
  if (wake) wake();
  return result;
}

std::optional<ReceivedMessage> ReceiveQueue::try_pop() {
  std::lock_guard lock(mu_);
  if (entries_.empty()) return std::nullopt;
  Entry e = std::move(entries_.front());
  entries_.pop_front();
  if (e.warning) {
    warning_queued_ = false;
  } else {
    --messages_;
  }
  return std::move(e.message);
}

bool ReceiveQueue::is_closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool ReceiveQueue::finished() const {
  std::lock_guard lock(mu_);
  return closed_ && entries_.empty();
}

void ReceiveQueue::close() {
  std::map<std::uint64_t, std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    wake.swap(waiters_);
  }
  for (auto& [id, f] : wake) f();
}

std::size_t ReceiveQueue::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::uint64_t ReceiveQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

std::uint64_t ReceiveQueue::add_waiter(std::function<void()> wake) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_waiter_++;
    if (entries_.empty() && !closed_) {
      waiters_.emplace(id, std::move(wake));
      return id;
    }
  }
  wake();
  return id;
}

void ReceiveQueue::remove_waiter(std::uint64_t id) {
  std::lock_guard lock(mu_);
  waiters_.erase(id);
}

void ReceiveQueue::wake_next() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      // Every reader sees the end (or the rest of the messages).
      for (auto& [id, f] : waiters_) wake.push_back(std::move(f));
      waiters_.clear();
    } else if (!entries_.empty()) {
      if (auto f = take_waiter_locked()) wake.push_back(std::move(f));
    }
  }
  for (auto& f : wake) f();
}

struct ReceiveSender::Life {
  explicit Life(std::shared_ptr<ReceiveQueue> q) : queue(std::move(q)) {}
  Life(const Life&) = delete;
  Life& operator=(const Life&) = delete;
  ~Life() { queue->close(); }
  std::shared_ptr<ReceiveQueue> queue;
};

ReceiveSender::ReceiveSender(std::shared_ptr<ReceiveQueue> queue) : life_(std::make_shared<Life>(std::move(queue))) {}

ReceiveQueue::Push ReceiveSender::send(ReceivedMessage m) const {
  if (!life_) return ReceiveQueue::Push::Closed;
  return life_->queue->push(std::move(m));
}

std::shared_ptr<ReceiveQueue> ReceiveSender::queue() const { return life_ ? life_->queue : nullptr; }

}  // namespace qor::ffi::common
