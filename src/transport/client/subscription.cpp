#include "transport/client/subscription.h"

namespace qor::transport {

std::size_t DeliveryQueue::weight(const SubscriptionMessage& m) {
  if (auto* msg = std::get_if<SubscriptionMessage::Message>(&m.value))
    if (auto* blob = std::get_if<native::protocol::RelayMessage::Blob>(&msg->record.value)) return blob->blob.size();
  return 0;
}

bool DeliveryQueue::push(SubscriptionMessage item) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    std::size_t w = weight(item);
    bool full = items_.size() >= capacity_ || (w > 0 && bytes_ + w > max_bytes_);
    if (full) {
      // One marker past the capacity holds the count of a run of drops.
      ++dropped_;
      auto* last = items_.empty() ? nullptr : std::get_if<SubscriptionMessage::Overflow>(&items_.back().value);
      if (last)
        ++last->dropped;
      else
        items_.push_back(SubscriptionMessage{SubscriptionMessage::Overflow{1}});
      cv_.notify_one();
      return false;
    }
    bytes_ += w;
    items_.push_back(std::move(item));
  }
  cv_.notify_one();
  return true;
}

std::optional<SubscriptionMessage> DeliveryQueue::pop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
  if (items_.empty()) return std::nullopt;
  SubscriptionMessage m = std::move(items_.front());
  items_.pop_front();
  bytes_ -= weight(m);
  return m;
}

std::optional<SubscriptionMessage> DeliveryQueue::try_pop() { return pop(std::chrono::milliseconds(0)); }

void DeliveryQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool DeliveryQueue::closed_and_empty() const {
  std::lock_guard lock(mu_);
  return closed_ && items_.empty();
}

std::size_t DeliveryQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

std::uint64_t DeliveryQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace qor::transport
