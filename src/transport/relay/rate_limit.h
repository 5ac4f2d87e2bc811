#pragma once
// Admission controls of the relay: token buckets for publishing (per peer IP,
// shared by all its connections) and subscribing (per connection), and the
// tracker of concurrent connections per IP and in total.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <tl/expected.hpp>

#include "bytes/id_hash.h"

namespace qor::transport::relay {

using MonoClock = std::chrono::steady_clock;

struct TokenBucket {
  double tokens;
  double refill_rate;  // tokens per second
  double capacity;
  MonoClock::time_point last_refill;

  static TokenBucket create(double refill_rate, double capacity, MonoClock::time_point now = MonoClock::now());
  // Refills for the time since the last check, then takes one token if there is one.
  bool check(MonoClock::time_point now = MonoClock::now());
};

// One connection's SUBSCRIBE budget: `rate_per_min` at once, refilled evenly over a minute.
struct SubscribeRateLimiter {
  TokenBucket bucket;
  explicit SubscribeRateLimiter(std::uint32_t rate_per_min, MonoClock::time_point now = MonoClock::now());
  bool check(MonoClock::time_point now = MonoClock::now()) { return bucket.check(now); }
};

// Per-IP PUBLISH and BRIDGE_DATA budget. The IP is the peer address without port,
// in its textual form. Thread-safe; the lock is held for one lookup and check.
class PublishRateLimiter {
 public:
  explicit PublishRateLimiter(std::uint32_t rate_per_sec) : rate_(rate_per_sec) {}
  bool check(const std::string& ip, MonoClock::time_point now = MonoClock::now());
  // Forgets buckets last checked `max_idle` or more before `now`; returns {evicted, remaining}.
  std::pair<std::size_t, std::size_t> cleanup(std::chrono::nanoseconds max_idle, MonoClock::time_point now = MonoClock::now());
  std::size_t size() const;

 private:
  std::uint32_t rate_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, TokenBucket, util::SeededStringHash> buckets_;
};

struct ConnectionRefusal {
  std::string ip;
  std::uint64_t current;
  std::uint64_t limit;
};

// Concurrent connections per peer IP. An address has an entry only while it has connections.
class ConnectionTracker {
 public:
  tl::expected<void, ConnectionRefusal> register_connection(const std::string& ip, std::uint64_t max_per_ip,
                                                            std::optional<std::uint64_t> max_total);
  void unregister_connection(const std::string& ip);
  std::uint64_t count(const std::string& ip) const;
  std::uint64_t total() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::uint64_t, util::SeededStringHash> counts_;
};

}  // namespace qor::transport::relay
