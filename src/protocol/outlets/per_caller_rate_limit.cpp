#include "protocol/outlets/per_caller_rate_limit.h"

#include <unordered_map>

namespace qor::protocol::context::outlets::interface {

bool PerCallerRateLimit::check_and_increment(const did::DID& caller, const clock::Clock& clock) {
  const std::uint64_t now = clock.now_millis();
  const std::uint64_t window_ms = span_millis(window);
  const std::uint64_t burst_ms = span_millis(burst_window);

  if (callers.size() >= MAX_TRACKED_CALLERS) {
    std::erase_if(callers, [&](const auto& entry) {
      return elapsed_millis(now, entry.second.window_start) >= window_ms;
    });
  }
  auto it = callers.find(caller);
  if (it == callers.end()) {
    if (callers.size() >= MAX_TRACKED_CALLERS) return false;
    it = callers.emplace(caller, CallerState{0, now, 0, now}).first;
  }
  CallerState& s = it->second;
  if (elapsed_millis(now, s.window_start) >= window_ms) s = CallerState{0, now, 0, now};
  if (s.count < max_calls_per_caller) {
    ++s.count;
    return true;
  }
  if (burst_allowance == 0) return false;
  std::uint64_t burst_elapsed = 0;
  if (s.burst_count == 0) {
    s.burst_window_start = now;
  } else {
    burst_elapsed = elapsed_millis(now, s.burst_window_start);
  }
  if (burst_elapsed >= burst_ms || s.burst_count >= burst_allowance) return false;
  ++s.burst_count;
  return true;
}

std::uint64_t PerCallerRateLimit::retry_after_secs_for(const did::DID& caller, const clock::Clock& clock) const {
  const std::uint64_t now = clock.now_millis();
  auto it = callers.find(caller);
  if (it == callers.end()) return 0;
  const std::uint64_t elapsed = elapsed_millis(now, it->second.window_start);
  const std::uint64_t length = span_millis(window);
  return ceil_secs(length > elapsed ? length - elapsed : 0);
}

}  // namespace qor::protocol::context::outlets::interface
