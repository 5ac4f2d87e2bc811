#pragma once
// A span of time in whole seconds and nanoseconds below one second: a
// context's lifetime and the caps and windows of automatic acceptance.
//
// Written as {"secs": u64, "nanos": u32} (positional: [secs, nanos]). Readers
// take exactly those two keys, both required: any other key is refused
// ("unknown field `x`, expected `secs` or `nanos`"), unlike most records,
// which skip what they do not know. Nanoseconds of a second or more carry into
// the seconds; a carry past 2^64 - 1 seconds fails with "overflow
// deserializing Duration".
#include <cstdint>

#include "record/record.h"

namespace qor::protocol::context::params {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1'000'000'000 once read

  bool operator==(const Duration&) const = default;
  // Seconds first, then nanoseconds.
  auto operator<=>(const Duration&) const = default;
};

}  // namespace qor::protocol::context::params

template <>
struct record::Codec<qor::protocol::context::params::Duration> {
  using Duration = qor::protocol::context::params::Duration;
  static void write(msgpack::Writer& w, const Duration& v, const WriteOptions& o);
  static Status read(msgpack::Reader& r, Duration& out);
  static Json to_json(const Duration& v);
  static Status read_json(jsonio::Reader& r, Duration& out);
};
