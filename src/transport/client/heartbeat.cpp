#include "transport/client/heartbeat.h"

namespace qor::transport {

MonotonicClock::duration HeartbeatMonitor::threshold() const {
  auto seconds = std::chrono::duration<double>(interval).count() * multiplier;
  return std::chrono::duration_cast<MonotonicClock::duration>(std::chrono::duration<double>(seconds));
}

std::optional<SuppressionSuspected> HeartbeatMonitor::check_suppression(MonotonicClock::time_point now) const {
  if (!started_at) return std::nullopt;
  auto limit = threshold();
  if (!last_received) {
    auto elapsed = now > *started_at ? now - *started_at : MonotonicClock::duration::zero();
    if (elapsed <= limit) return std::nullopt;
    auto deadline = *started_at + limit;
    return SuppressionSuspected{relay_url, *started_at, deadline, now - deadline};
  }
  auto deadline = *last_received + limit;
  if (now <= deadline) return std::nullopt;
  return SuppressionSuspected{relay_url, *last_received, deadline, now - deadline};
}

bool SuppressionChannel::try_send(SuppressionSuspected signal) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= CAPACITY) return false;
    items_.push_back(std::move(signal));
  }
  cv_.notify_one();
  return true;
}

std::optional<SuppressionSuspected> SuppressionChannel::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
  if (items_.empty()) return std::nullopt;
  auto s = std::move(items_.front());
  items_.pop_front();
  return s;
}

void SuppressionChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool SuppressionChannel::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace qor::transport
