#pragma once
// A span of time as whole seconds and nanoseconds, with the record form
// peers use: {"secs": u64, "nanos": u32} (positional: [secs, nanos]).
// Nanoseconds of a second or more carry into the seconds on reading; a carry
// past 2^64 - 1 seconds fails with "overflow deserializing Duration".
#include <cstdint>
#include <string_view>
#include <tuple>

#include "record/fields.h"

namespace record {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static constexpr std::string_view record_name = "Duration";
  static constexpr auto fields() {
    return std::tuple{field("secs", &Duration::secs), field("nanos", &Duration::nanos)};
  }
  static Status after_read(Duration& d) {
    constexpr std::uint32_t NANOS_PER_SEC = 1'000'000'000;
    if (d.nanos >= NANOS_PER_SEC) {
      std::uint64_t carry = d.nanos / NANOS_PER_SEC;
      if (d.secs > UINT64_MAX - carry) return fail(custom("overflow deserializing Duration"));
      d.secs += carry;
      d.nanos %= NANOS_PER_SEC;
    }
    return {};
  }
  friend bool operator==(const Duration&, const Duration&) = default;
};

}  // namespace record
