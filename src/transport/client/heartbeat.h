#pragma once
// Watching a relay for silence: when nothing has arrived from it for longer
// than the interval times the multiplier, suppression is suspected and a
// signal goes, without waiting, onto a small bounded channel.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace qor::transport {

using MonotonicClock = std::chrono::steady_clock;

struct SuppressionSuspected {
  std::string relay_url;
  MonotonicClock::time_point silent_since;
  MonotonicClock::time_point deadline;
  MonotonicClock::duration gap;
};

struct HeartbeatMonitor {
  std::string relay_url;
  MonotonicClock::duration interval;
  double multiplier;
  std::optional<MonotonicClock::time_point> started_at;
  std::optional<MonotonicClock::time_point> last_received;

  MonotonicClock::duration threshold() const;
  std::optional<SuppressionSuspected> check_suppression(MonotonicClock::time_point now) const;
};

// The signal channel: 16 slots; the sender never waits.
class SuppressionChannel {
 public:
  static constexpr std::size_t CAPACITY = 16;
  // False when full or closed: the signal is dropped.
  bool try_send(SuppressionSuspected signal);
  // Blocks up to `timeout`; nullopt on time-out or when closed and drained.
  std::optional<SuppressionSuspected> receive(std::chrono::milliseconds timeout);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SuppressionSuspected> items_;
  bool closed_ = false;
};

}  // namespace qor::transport
