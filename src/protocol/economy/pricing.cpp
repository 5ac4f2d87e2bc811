#include "protocol/economy/pricing.h"

namespace qor::protocol::economy::types {

std::string_view to_string(PricingMetric m) { return record::variant_name(m); }

std::optional<std::uint64_t> apply_variable(const PricingVariable& var, std::uint64_t total, std::uint64_t v) {
  if (const auto* lin = std::get_if<LinearVariable>(&var)) {
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    std::int64_t product = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(v), lin->coefficient.value, &product)) return std::nullopt;
    const std::int64_t contribution = product / Coefficient::SCALE;  // truncates toward zero
    if (contribution >= 0) return saturating_add(total, static_cast<std::uint64_t>(contribution));
    // |contribution| < 2^63 / 10^6, so the negation cannot overflow.
    return saturating_sub(total, static_cast<std::uint64_t>(-contribution));
  }
  const auto& step = std::get<StepVariable>(var);
  for (const auto& [threshold, amount] : step.thresholds) {
    if (threshold <= v) total = saturating_add(total, amount.value);
  }
  return total;
}

}  // namespace qor::protocol::economy::types
