#pragma once
// Recent crashes of one supervised actor. Three crashes within 60,000 ms
// (inclusive) poison it: it stays out of the registry until a create, import
// or Welcome join of the same id resets the window.
#include <cstdint>
#include <deque>

namespace qor::runtime::supervisor {

inline constexpr std::uint64_t CRASH_WINDOW_MS = 60'000;
inline constexpr std::size_t CRASH_BUDGET = 3;

struct CrashWindow {
  std::deque<std::uint64_t> crashes;  // oldest first
  bool poisoned = false;
  bool respawn_failed = false;
  bool respawn_in_progress = false;

  // Records a crash at `now_ms`; whether the window is poisoned afterwards.
  bool record(std::uint64_t now_ms) {
    crashes.push_back(now_ms);
    while (!crashes.empty() && (now_ms > crashes.front() ? now_ms - crashes.front() : 0) > CRASH_WINDOW_MS)
      crashes.pop_front();
    while (crashes.size() > CRASH_BUDGET) crashes.pop_front();
    if (crashes.size() == CRASH_BUDGET) poisoned = true;
    return poisoned;
  }
};

}  // namespace qor::runtime::supervisor
