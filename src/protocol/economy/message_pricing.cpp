#include "protocol/economy/message_pricing.h"

namespace qor::protocol::economy::antispam {

Amount escalate(Amount base, std::uint64_t velocity, const EscalationConfig& escalation,
                std::optional<Amount> floor, std::optional<Amount> cap) {
  Amount extra(0);
  for (const auto& step : escalation.thresholds) {
    if (step.velocity_threshold <= velocity) extra = types::saturating_add(extra, step.additional_cost);
  }
  Amount cost = types::saturating_add(base, extra);
  if (floor && cost < *floor) cost = *floor;
  if (cap && cost > *cap) cost = *cap;
  return cost;
}

ContextMessagePricingConfig ContextMessagePricingConfig::defaults() {
  ContextMessagePricingConfig c;
  c.base_cost = Amount(1);
  c.escalation.thresholds = {{10, Amount(1)}, {50, Amount(10)}, {200, Amount(100)}};
  c.floor = Amount(1);
  c.cap = Amount(1000);
  c.hard_rate_limit = HardRateLimitConfig{200, 10};
  return c;
}

tl::expected<void, SnapshotValidationError> ContextMessagePricingConfig::validate() const {
  if (auto s = hard_rate_limit.validate(); !s) return s;
  if (floor && cap && *floor > *cap) return tl::unexpected(SnapshotValidationError::floor_exceeds_cap(*floor, *cap));
  return {};
}

}  // namespace qor::protocol::economy::antispam
