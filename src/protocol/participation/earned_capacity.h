#pragma once
// The limits that apply to a member at the capacity level it has earned
// under a context's sybil policy. In memory only.
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "protocol/participation/capacity.h"
#include "protocol/participation/sybil_policy.h"
#include "protocol/participation/trust_signal.h"

namespace qor::protocol::trust::sybil {

// Stands for "no limit" and is compared like any other count.
inline constexpr std::uint32_t UNLIMITED = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t HOURLY_WINDOW_SECS = 3600;
inline constexpr std::uint64_t DAILY_WINDOW_SECS = 86400;

struct EarnedCapacityPolicy {
  EarnedCapacityLevel level = EarnedCapacityLevel::New;
  std::uint64_t hourly_window_secs = HOURLY_WINDOW_SECS;
  std::uint64_t daily_window_secs = DAILY_WINDOW_SECS;
  std::uint32_t limit_a = 0;
  std::uint32_t limit_b = 0;
  std::uint32_t limit_c = 0;
  std::uint32_t max_proposals_per_day = 0;  // governance proposals within daily_window_secs
  bool operator==(const EarnedCapacityPolicy&) const = default;
};

// The fixed limits of a level.
EarnedCapacityPolicy capacity_limits(EarnedCapacityLevel level);

// The level earned under the policy's tiers and freshness weighting at `now`,
// with its limits. Never fails.
EarnedCapacityPolicy evaluate_earned_capacity(const IdentityDepthAssessment& assessment,
                                              const ContextSybilPolicy& policy, std::uint64_t now);

// The gate on a new governance proposal: the member's earlier proposal times
// later than `now` - daily_window_secs are counted, and a count that has
// reached max_proposals_per_day refuses with "earned capacity limit reached:
// {count}/{max} governance proposals in {window}s window (QOR-GOV-11030)".
tl::expected<void, std::string> check_proposal_capacity(const EarnedCapacityPolicy& limits,
                                                        std::span<const std::uint64_t> proposal_times,
                                                        std::uint64_t now);

}  // namespace qor::protocol::trust::sybil
