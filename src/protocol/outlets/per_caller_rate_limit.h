#pragma once
// The per-caller call limit of an outlet interface: each calling DID gets
// its own fixed window opened by its first call, `max_calls_per_caller`
// calls in it, then up to `burst_allowance` extra calls within
// `burst_window` of the first extra one. The table of tracked callers is
// part of the record and is bounded at MAX_TRACKED_CALLERS by the check.
#include <cstdint>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "clock/clock.h"
#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/outlets/time_span.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::interface {

struct CallerState {
  std::uint64_t count = 0;               // burst calls not included
  std::uint64_t window_start = 0;        // milliseconds since the Unix epoch
  std::uint32_t burst_count = 0;
  std::uint64_t burst_window_start = 0;  // milliseconds since the Unix epoch

  bool operator==(const CallerState&) const = default;

  static constexpr std::string_view record_name = "CallerState";
  static constexpr auto fields() {
    return std::tuple{
        record::field("count", &CallerState::count),
        record::field("window_start", &CallerState::window_start),
        record::field("burst_count", &CallerState::burst_count),
        record::field("burst_window_start", &CallerState::burst_window_start),
    };
  }
};

using CallerTable = std::unordered_map<did::DID, CallerState>;

// The callers' table: always a map (JSON: an object) keyed by the DID text,
// whatever the record form; a repeated key keeps the later entry.
struct CallerTableCodec : record::MapCodec<CallerTable> {
  static record::Json to_json(const CallerTable& table) {
    record::Json j = record::Json::object();
    for (const auto& [caller, state] : table) j[caller.as_str()] = record::Codec<CallerState>::to_json(state);
    return j;
  }
};

struct PerCallerRateLimit {
  std::uint64_t max_calls_per_caller = 0;
  TimeSpan window;
  std::uint32_t burst_allowance = 0;
  TimeSpan burst_window;
  CallerTable callers;

  // No check adds a caller to a table holding this many.
  static constexpr std::size_t MAX_TRACKED_CALLERS = 10'000;

  // True when the call is admitted (and counted). At capacity the callers
  // whose windows have ended are dropped first; a new caller that still
  // finds the table full is refused and not recorded.
  bool check_and_increment(const did::DID& caller, const clock::Clock& clock);
  // Whole seconds, rounded up, until the caller's window ends; 0 for an
  // untracked caller or an ended window.
  std::uint64_t retry_after_secs_for(const did::DID& caller, const clock::Clock& clock) const;

  bool operator==(const PerCallerRateLimit&) const = default;

  static constexpr std::string_view record_name = "PerCallerRateLimit";
  static constexpr auto fields() {
    return std::tuple{
        record::field("max_calls_per_caller", &PerCallerRateLimit::max_calls_per_caller),
        record::field("window", &PerCallerRateLimit::window),
        record::field("burst_allowance", &PerCallerRateLimit::burst_allowance),
        record::field("burst_window", &PerCallerRateLimit::burst_window),
        record::field("callers", &PerCallerRateLimit::callers, CallerTableCodec{}),
    };
  }
};

}  // namespace qor::protocol::context::outlets::interface
