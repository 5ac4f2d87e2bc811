#include "protocol/outlets/rate_limit.h"

namespace qor::protocol::context::outlets::interface {

RateLimit RateLimit::make(std::uint64_t max_calls, TimeSpan window, const clock::Clock& clock) {
  const std::uint64_t now = clock.now_millis();
  RateLimit limit;
  limit.max_calls = max_calls;
  limit.window = window;
  limit.window_start = now;
  limit.burst_allowance = DEFAULT_BURST_ALLOWANCE;
  limit.burst_window = DEFAULT_BURST_WINDOW;
  limit.burst_window_start = now;
  return limit;
}

bool RateLimit::check_and_increment(const clock::Clock& clock) {
  const std::uint64_t now = clock.now_millis();
  if (elapsed_millis(now, window_start) >= span_millis(window)) {
    current_count = 0;
    window_start = now;
    burst_count = 0;
    burst_window_start = now;
  }
  if (current_count < max_calls) {
    ++current_count;
    return true;
  }
  if (burst_allowance == 0) return false;
  std::uint64_t burst_elapsed = 0;
  if (burst_count == 0) {
    burst_window_start = now;
  } else {
    burst_elapsed = elapsed_millis(now, burst_window_start);
  }
  if (burst_count >= burst_allowance) return false;
  // A lapsed burst period stays closed until the main window rolls over.
  if (burst_elapsed >= span_millis(burst_window)) return false;
  ++burst_count;
  return true;
}

std::uint64_t RateLimit::retry_after_secs(const clock::Clock& clock) const {
  const std::uint64_t elapsed = elapsed_millis(clock.now_millis(), window_start);
  const std::uint64_t length = span_millis(window);
  return ceil_secs(length > elapsed ? length - elapsed : 0);
}

}  // namespace qor::protocol::context::outlets::interface
