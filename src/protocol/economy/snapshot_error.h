#pragma once
// The error of checking restored anti-spam and pricing state.
#include <cstdint>
#include <string>

#include "protocol/economy/amount.h"

namespace qor::protocol::economy::antispam {

inline constexpr std::string_view LOG_TARGET = "qor_protocol::economy::antispam";

struct SnapshotValidationError {
  enum class Kind { TimestampInFuture, EntryCountExceedsCap, BurstZero, RefillOutOfRange, FloorExceedsCap };
  Kind kind = Kind::BurstZero;
  std::string did;            // TimestampInFuture, EntryCountExceedsCap
  std::uint64_t value = 0;    // the timestamp, the entry count, or refill_per_kilosec
  std::uint64_t now = 0;      // TimestampInFuture
  std::uint64_t limit = 0;    // the allowed skew, or the entry cap
  types::Amount floor;        // FloorExceedsCap
  types::Amount cap;          // FloorExceedsCap
  bool operator==(const SnapshotValidationError&) const = default;

  static SnapshotValidationError timestamp_in_future(std::string did, std::uint64_t ts, std::uint64_t now,
                                                     std::uint64_t skew) {
    return {Kind::TimestampInFuture, std::move(did), ts, now, skew, {}, {}};
  }
  static SnapshotValidationError entry_count_exceeds_cap(std::string did, std::uint64_t count, std::uint64_t cap) {
    return {Kind::EntryCountExceedsCap, std::move(did), count, 0, cap, {}, {}};
  }
  static SnapshotValidationError burst_zero() { return {Kind::BurstZero, {}, 0, 0, 0, {}, {}}; }
  static SnapshotValidationError refill_out_of_range(std::uint64_t refill) {
    return {Kind::RefillOutOfRange, {}, refill, 0, 0, {}, {}};
  }
  static SnapshotValidationError floor_exceeds_cap(types::Amount floor, types::Amount cap) {
    return {Kind::FloorExceedsCap, {}, 0, 0, 0, floor, cap};
  }

  std::string to_string() const {
    switch (kind) {
      case Kind::TimestampInFuture:
        return "velocity snapshot for " + did + ": timestamp " + std::to_string(value) + " exceeds now+" +
               std::to_string(limit) + " (now=" + std::to_string(now) + ")";
      case Kind::EntryCountExceedsCap:
        return "velocity snapshot for " + did + ": entry count " + std::to_string(value) + " exceeds cap " +
               std::to_string(limit);
      case Kind::BurstZero: return "hard rate limit config: burst must be > 0";
      case Kind::RefillOutOfRange:
        return "hard rate limit config: refill_per_kilosec=" + std::to_string(value) + " out of range";
      case Kind::FloorExceedsCap:
        return "pricing config: floor (" + floor.to_string() + ") exceeds cap (" + cap.to_string() + ")";
    }
    return {};
  }
};

}  // namespace qor::protocol::economy::antispam
