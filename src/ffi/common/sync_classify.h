#pragma once
// Which resynchronisation tier an absence from the relays falls into, by the
// rule the reconnection coordinator uses, and the default policy numbers.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace qor::ffi::common::sync {

inline constexpr std::uint64_t TIER_1_THRESHOLD_SECS = 14'400;   // 4 hours
inline constexpr std::uint64_t TIER_2_THRESHOLD_SECS = 604'800;  // 7 days

// "short", "extended" or "long". Elapsed time is 0 when `now` is earlier.
inline std::string_view classify_offline(std::uint64_t last_relay_contact, std::uint64_t now,
                                         std::uint64_t tier_1_threshold_secs = TIER_1_THRESHOLD_SECS,
                                         std::uint64_t tier_2_threshold_secs = TIER_2_THRESHOLD_SECS) {
  std::uint64_t elapsed = now > last_relay_contact ? now - last_relay_contact : 0;
  if (elapsed <= tier_1_threshold_secs) return "short";
  if (elapsed > tier_2_threshold_secs) return "long";
  return "extended";
}

// The default policy, in its published order.
inline constexpr std::array<std::pair<std::string_view, std::uint64_t>, 8> DEFAULT_POLICY{{
    {"tier_1_threshold_secs", TIER_1_THRESHOLD_SECS},
    {"tier_2_threshold_secs", TIER_2_THRESHOLD_SECS},
    {"gap_timeout_secs", 30},
    {"reorder_buffer_capacity", 100},
    {"max_sequential_commits", 100},
    {"commit_process_timeout_secs", 5},
    {"sender_key_timeout_secs", 60},
    {"reconnection_dedup_window_secs", 30},
}};

}  // namespace qor::ffi::common::sync
