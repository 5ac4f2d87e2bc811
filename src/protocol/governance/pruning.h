#pragma once
// The pruning and retention policy of a context's event log: how much of the
// log a governance checkpoint lets go. Replaced only through governance, and
// checked then; applied when a governance checkpoint is created.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include <tl/expected.hpp>

#include "event_log/event.h"
#include "event_log/event_type.h"
#include "protocol/governance/checkpoint.h"
#include "record/record.h"

namespace qor::protocol::context::governance {

// Floors of the policy check, in seconds.
inline constexpr std::uint64_t MIN_RETENTION_SECS = 2'592'000;             // 30 days
inline constexpr std::uint64_t MIN_STRUCTURAL_RETENTION_SECS = 7'776'000;  // 90 days
// Multipliers are in units of 1/10,000.
inline constexpr std::uint64_t MULTIPLIER_ONE = 10'000;

struct TimeBasedPolicy {
  std::uint64_t retention_secs = 0;

  static constexpr std::string_view record_name = "TimeBasedPolicy";
  static constexpr auto fields() { return std::tuple{record::field("retention_secs", &TimeBasedPolicy::retention_secs)}; }
  bool operator==(const TimeBasedPolicy&) const = default;
};

struct SizeBasedPolicy {
  std::uint64_t max_event_count = 0;
  std::uint64_t max_storage_bytes = 0;

  static constexpr std::string_view record_name = "SizeBasedPolicy";
  static constexpr auto fields() {
    return std::tuple{record::field("max_event_count", &SizeBasedPolicy::max_event_count),
                      record::field("max_storage_bytes", &SizeBasedPolicy::max_storage_bytes)};
  }
  bool operator==(const SizeBasedPolicy&) const = default;
};

struct EventTypeRetention {
  std::uint32_t structural_retention_multiplier = 0;
  std::uint32_t operational_retention_multiplier = 0;

  static constexpr std::string_view record_name = "EventTypeRetention";
  static constexpr auto fields() {
    return std::tuple{
        record::field("structural_retention_multiplier", &EventTypeRetention::structural_retention_multiplier),
        record::field("operational_retention_multiplier", &EventTypeRetention::operational_retention_multiplier)};
  }
  bool operator==(const EventTypeRetention&) const = default;
};

struct PruningPolicy {
  std::optional<TimeBasedPolicy> time_based;
  std::optional<SizeBasedPolicy> size_based;
  EventTypeRetention event_type_retention;
  CheckpointSchedule checkpoint_schedule;
  bool allow_full_history_requests = false;

  static constexpr std::string_view record_name = "PruningPolicy";
  static constexpr auto fields() {
    return std::tuple{record::field("time_based", &PruningPolicy::time_based),
                      record::field("size_based", &PruningPolicy::size_based),
                      record::field("event_type_retention", &PruningPolicy::event_type_retention),
                      record::field("checkpoint_schedule", &PruningPolicy::checkpoint_schedule),
                      record::field("allow_full_history_requests", &PruningPolicy::allow_full_history_requests)};
  }
  bool operator==(const PruningPolicy&) const = default;
};

// The check made when governance adopts a new policy; the error is the text
// of the first rule the policy breaks.
tl::expected<void, std::string> validate_pruning_policy(const PruningPolicy& policy);

// Whether the structural retention multiplier applies to events of this type.
bool is_structural_event(event_log::EventType type);

// What pruning needs to know of one event.
struct PrunableEvent {
  event_log::EventType type = event_log::EventType::MessageSent;
  std::uint64_t timestamp = 0;  // seconds since the Unix epoch
};

// How many of the oldest events (given oldest first) a checkpoint covering
// `checkpoint_event_count` events lets go under `policy`. `now_secs` is the
// current time in seconds, or nothing when the clock reads before the Unix
// epoch (then no age-based pruning).
std::uint64_t events_to_prune(const PruningPolicy& policy, std::uint64_t checkpoint_event_count,
                              std::span<const PrunableEvent> events, std::optional<std::uint64_t> now_secs);
// The same over the log's own events, oldest first.
std::uint64_t events_to_prune(const PruningPolicy& policy, std::uint64_t checkpoint_event_count,
                              std::span<const event_log::Event> events, std::optional<std::uint64_t> now_secs);

}  // namespace qor::protocol::context::governance
