#include "protocol/participation/capacity.h"

#include <algorithm>

namespace qor::protocol::trust::sybil {

std::string_view to_string(EarnedCapacityLevel level) { return record::variant_name(level); }

std::uint64_t identity_age(const IdentityDepthAssessment& assessment, std::uint64_t now) {
  if (assessment.signals.empty()) return 0;
  std::uint64_t earliest = UINT64_MAX;
  for (const auto& [category, signal] : assessment.signals) earliest = std::min(earliest, signal.observed_at);
  return signal_age(earliest, now);
}

EarnedCapacityLevel CapacityTierPolicy::evaluate(const IdentityDepthAssessment& assessment,
                                                 const FreshnessWeight& freshness, std::uint64_t now) const {
  const double strength = weighted_strength(assessment, freshness, now);
  const std::uint64_t age = identity_age(assessment, now);
  for (const auto& tier : tiers) {
    // `>=` is false when either side is NaN: such a tier is never met.
    if (assessment.signal_breadth >= tier.min_signal_breadth && strength >= tier.min_weighted_strength &&
        age >= tier.min_identity_age_secs) {
      return tier.level;
    }
  }
  return EarnedCapacityLevel::New;
}

}  // namespace qor::protocol::trust::sybil
