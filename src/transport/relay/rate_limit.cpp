#include "transport/relay/rate_limit.h"

#include <cmath>

namespace qor::transport::relay {

TokenBucket TokenBucket::create(double refill_rate, double capacity, MonoClock::time_point now) {
  return TokenBucket{capacity, refill_rate, capacity, now};
}

bool TokenBucket::check(MonoClock::time_point now) {
  double elapsed = now > last_refill ? std::chrono::duration<double>(now - last_refill).count() : 0.0;
  double refilled = std::fma(elapsed, refill_rate, tokens);
  tokens = std::fmin(refilled, capacity);  // fmin returns the other value when one is NaN
  last_refill = now;
  if (tokens >= 1.0) {
    tokens -= 1.0;
    return true;
  }
  return false;
}

SubscribeRateLimiter::SubscribeRateLimiter(std::uint32_t rate_per_min, MonoClock::time_point now)
    : bucket(TokenBucket::create(static_cast<double>(rate_per_min) / 60.0, static_cast<double>(rate_per_min), now)) {}

bool PublishRateLimiter::check(const std::string& ip, MonoClock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = buckets_.find(ip);
  if (it == buckets_.end())
    it = buckets_.emplace(ip, TokenBucket::create(static_cast<double>(rate_), static_cast<double>(rate_), now)).first;
  return it->second.check(now);
}

std::pair<std::size_t, std::size_t> PublishRateLimiter::cleanup(std::chrono::nanoseconds max_idle,
                                                                MonoClock::time_point now) {
  std::lock_guard lock(mu_);
  std::size_t before = buckets_.size();
  std::erase_if(buckets_, [&](const auto& kv) { return now - kv.second.last_refill >= max_idle; });
  return {before - buckets_.size(), buckets_.size()};
}

std::size_t PublishRateLimiter::size() const {
  std::lock_guard lock(mu_);
  return buckets_.size();
}

tl::expected<void, ConnectionRefusal> ConnectionTracker::register_connection(const std::string& ip,
                                                                             std::uint64_t max_per_ip,
                                                                             std::optional<std::uint64_t> max_total) {
  std::lock_guard lock(mu_);
  if (max_total) {
    std::uint64_t sum = 0;
    for (auto& [_, n] : counts_) sum += n;
    if (sum >= *max_total) return tl::unexpected(ConnectionRefusal{ip, sum, *max_total});
  }
  auto it = counts_.find(ip);
  std::uint64_t current = it == counts_.end() ? 0 : it->second;
  if (current >= max_per_ip) return tl::unexpected(ConnectionRefusal{ip, current, max_per_ip});
  counts_[ip] = current + 1;
  return {};
}

void ConnectionTracker::unregister_connection(const std::string& ip) {
  std::lock_guard lock(mu_);
  auto it = counts_.find(ip);
  if (it == counts_.end()) return;
  if (it->second <= 1)
    counts_.erase(it);
  else
    --it->second;
}

std::uint64_t ConnectionTracker::count(const std::string& ip) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(ip);
  return it == counts_.end() ? 0 : it->second;
}

std::uint64_t ConnectionTracker::total() const {
  std::lock_guard lock(mu_);
  std::uint64_t sum = 0;
  for (auto& [_, n] : counts_) sum += n;
  return sum;
}

}  // namespace qor::transport::relay
