#include "protocol/trust/threshold.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace qor::protocol::trust {

std::string format_real(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

tl::expected<void, std::string> ThresholdRequirement::validate() const {
  const std::pair<const char*, double> reals[] = {
      {"independence_threshold", independence_threshold},
      {"shared_context_penalty", shared_context_penalty},
      {"shared_context_penalty_cap", shared_context_penalty_cap},
      {"mutual_endorsement_penalty", mutual_endorsement_penalty},
  };
  for (const auto& [name, value] : reals)
    if (!std::isfinite(value))
      return tl::unexpected("ThresholdRequirement::" + std::string(name) + " must be finite, got " + format_real(value));
  if (independence_threshold < 0.0 || independence_threshold > 1.0)
    return tl::unexpected("ThresholdRequirement::independence_threshold must be in [0.0, 1.0], got " +
                          format_real(independence_threshold));
  for (std::size_t i = 1; i < 4; ++i)
    if (reals[i].second < 0.0)
      return tl::unexpected("ThresholdRequirement::" + std::string(reals[i].first) + " must be non-negative, got " +
                            format_real(reals[i].second));
  if (required_count > total_attestors)
    return tl::unexpected("ThresholdRequirement::required_count (" + std::to_string(required_count) +
                          ") must be <= total_attestors (" + std::to_string(total_attestors) + ")");
  return {};
}

tl::expected<ThresholdRequirement, std::string> ThresholdRequirement::try_from(const ThresholdRequirementRaw& raw) {
  ThresholdRequirement r{raw.required_count,         raw.total_attestors,
                         raw.independence_threshold, raw.shared_context_penalty,
                         raw.shared_context_penalty_cap, raw.mutual_endorsement_penalty};
  if (auto ok = r.validate(); !ok) return tl::unexpected(ok.error());
  return r;
}

}  // namespace qor::protocol::trust
