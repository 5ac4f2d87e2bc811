#include "protocol/participation/earned_capacity.h"

#include <array>

namespace qor::protocol::trust::sybil {

EarnedCapacityPolicy capacity_limits(EarnedCapacityLevel level) {
  struct Row {
    std::uint32_t a, b, c, proposals;
  };
  static constexpr std::array<Row, 4> ROWS{{
      {2, 5, 100, 5},
      {10, 20, 500, 20},
      {100, 200, 5000, 100},
      {UNLIMITED, UNLIMITED, UNLIMITED, UNLIMITED},
  }};
  const Row& row = ROWS[static_cast<std::size_t>(level)];
  EarnedCapacityPolicy p;
  p.level = level;
  p.limit_a = row.a;
  p.limit_b = row.b;
  p.limit_c = row.c;
  p.max_proposals_per_day = row.proposals;
  return p;
}

EarnedCapacityPolicy evaluate_earned_capacity(const IdentityDepthAssessment& assessment,
                                              const ContextSybilPolicy& policy, std::uint64_t now) {
  return capacity_limits(policy.capacity_policy.evaluate(assessment, policy.freshness_config, now));
}

tl::expected<void, std::string> check_proposal_capacity(const EarnedCapacityPolicy& limits,
                                                        std::span<const std::uint64_t> proposal_times,
                                                        std::uint64_t now) {
  const std::uint64_t cutoff = now > limits.daily_window_secs ? now - limits.daily_window_secs : 0;
  std::uint64_t count = 0;
  for (std::uint64_t t : proposal_times) count += t > cutoff ? 1 : 0;
  if (count < limits.max_proposals_per_day) return {};
  return tl::unexpected("earned capacity limit reached: " + std::to_string(count) + "/" +
                        std::to_string(limits.max_proposals_per_day) + " governance proposals in " +
                        std::to_string(limits.daily_window_secs) + "s window (QOR-GOV-11030)");
}

}  // namespace qor::protocol::trust::sybil
