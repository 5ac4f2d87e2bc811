#pragma once
// The interface-wide call limit of an outlet interface: a fixed window of
// `max_calls` calls followed by a small burst allowance usable within
// `burst_window` of the first call that found the quota spent. The live
// counters are part of the record and travel in every encoding.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "clock/clock.h"
#include "protocol/outlets/time_span.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::interface {

struct RateLimit {
  std::uint64_t max_calls = 0;
  TimeSpan window;
  std::uint64_t current_count = 0;       // burst calls are not counted here
  std::uint64_t window_start = 0;        // milliseconds since the Unix epoch
  std::uint32_t burst_allowance = 0;
  TimeSpan burst_window;
  std::uint32_t burst_count = 0;
  std::uint64_t burst_window_start = 0;  // milliseconds since the Unix epoch

  static constexpr std::uint32_t DEFAULT_BURST_ALLOWANCE = 5;
  static constexpr TimeSpan DEFAULT_BURST_WINDOW{1, 0};

  // An empty window starting now, burst allowance 5 within 1 s.
  static RateLimit make(std::uint64_t max_calls, TimeSpan window, const clock::Clock& clock);

  // True when the call is admitted (and counted). Reads the clock once; a
  // clock earlier than a stored start counts as no time elapsed.
  bool check_and_increment(const clock::Clock& clock);
  // Whole seconds, rounded up, until the current window ends; 0 once it has.
  std::uint64_t retry_after_secs(const clock::Clock& clock) const;

  bool operator==(const RateLimit&) const = default;

  static constexpr std::string_view record_name = "RateLimit";
  static constexpr auto fields() {
    return std::tuple{
        record::field("max_calls", &RateLimit::max_calls),
        record::field("window", &RateLimit::window),
        record::field("current_count", &RateLimit::current_count),
        record::field("window_start", &RateLimit::window_start),
        record::field("burst_allowance", &RateLimit::burst_allowance),
        record::field("burst_window", &RateLimit::burst_window),
        record::field("burst_count", &RateLimit::burst_count),
        record::field("burst_window_start", &RateLimit::burst_window_start),
    };
  }
};

}  // namespace qor::protocol::context::outlets::interface
