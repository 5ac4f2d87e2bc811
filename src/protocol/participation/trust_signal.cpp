#include "protocol/participation/trust_signal.h"

#include <cmath>

namespace qor::protocol::trust::sybil {

std::string_view to_string(TrustSignalCategory category) { return record::variant_name(category); }

void IdentityDepthAssessment::add(TrustSignal signal) {
  const auto category = signal.category;
  signals.insert_or_assign(category, std::move(signal));
  signal_breadth = static_cast<std::uint32_t>(signals.size());
}

double freshness_weight(const FreshnessWeight& config, std::uint64_t observed_at, std::uint64_t now) {
  if (config.half_life_secs == 0 || observed_at >= now) return 1.0;
  const double age = static_cast<double>(now - observed_at);
  const double decayed = std::exp2(-age / static_cast<double>(config.half_life_secs));
  // Written so that a NaN floor leaves the decayed weight as it is.
  return config.min_weight > decayed ? config.min_weight : decayed;
}

double weighted_strength(const IdentityDepthAssessment& assessment, const FreshnessWeight& config, std::uint64_t now) {
  double sum = -0.0;
  for (const auto& [category, signal] : assessment.signals) {
    sum += static_cast<double>(signal.strength) * freshness_weight(config, signal.observed_at, now);
  }
  return sum;
}

}  // namespace qor::protocol::trust::sybil
