#pragma once
// Spans of time in the call limits of outlet interfaces: whole seconds and
// nanoseconds, written {"secs","nanos"} (positional: [secs, nanos]).
#include <cstdint>
#include <limits>

#include "record/duration.h"

namespace qor::protocol::context::outlets::interface {

using TimeSpan = record::Duration;

// seconds x 1,000 + nanoseconds / 1,000,000, the sub-millisecond rest
// dropped. A span too long for u64 milliseconds counts as the longest one,
// so that it never wraps round to a short window.
constexpr std::uint64_t span_millis(const TimeSpan& d) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t part = d.nanos / 1'000'000;
  if (d.secs > (MAX - part) / 1000) return MAX;
  return d.secs * 1000 + part;
}

// Milliseconds from `start` to `now`, 0 when the clock reads earlier.
constexpr std::uint64_t elapsed_millis(std::uint64_t now, std::uint64_t start) {
  return now > start ? now - start : 0;
}

// Whole seconds, a partial second counting as a full one.
constexpr std::uint64_t ceil_secs(std::uint64_t millis) { return millis / 1000 + (millis % 1000 != 0 ? 1 : 0); }

}  // namespace qor::protocol::context::outlets::interface
