#pragma once
// Pricing under a policy: formula evaluation, the price of one paid action,
// the check that an amount paid covers it, and the check that a formula only
// references metrics the runtime observes. All pure.
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "protocol/economy/economic_policy.h"

namespace qor::protocol::economy::policy {

using types::Amount;
using types::EconomicPolicy;
using types::ObservableMetrics;
using types::PaidActionType;
using types::PricingFormula;
using types::UnavailableMetricError;

// The price the formula gives at these metrics: base cost, each variable in
// order (saturating after each), raised to the floor, then lowered to the cap.
// None only when a linear term overflows.
std::optional<Amount> evaluate_formula(const PricingFormula& formula, const ObservableMetrics& metrics);

tl::expected<void, UnavailableMetricError> validate_formula_metrics(const PricingFormula& formula);

// No policy, or no formula: success.
tl::expected<void, UnavailableMetricError> validate_economic_policy_metrics(const EconomicPolicy* policy);
inline tl::expected<void, UnavailableMetricError> validate_economic_policy_metrics(
    const std::optional<EconomicPolicy>& policy) {
  return validate_economic_policy_metrics(policy ? &*policy : nullptr);
}

// Fixed price plus the formula's value (saturating). None when the formula
// overflows, whatever the fixed price.
std::optional<Amount> evaluate_cost(const EconomicPolicy& policy, PaidActionType action,
                                    const ObservableMetrics& metrics);

struct CostInsufficientError {
  types::MetricSnapshot metric_snapshot;  // empty without a formula
  Amount expected_amount;
  Amount provided_amount;
  types::CurrencyCode schedule_currency;
  bool operator==(const CostInsufficientError&) const = default;
};

// Success when `offered` is at least the required amount. A formula that
// overflows requires the largest amount rather than making the action free.
tl::expected<void, CostInsufficientError> verify_cost_sufficiency(const EconomicPolicy& policy,
                                                                  PaidActionType action,
                                                                  const ObservableMetrics& metrics,
                                                                  Amount offered);

struct PolicyLockError {
  bool operator==(const PolicyLockError&) const = default;
  static constexpr std::string_view TEXT = "economic policy is locked: governance mutation rejected";
  std::string to_string() const { return std::string(TEXT); }
};

}  // namespace qor::protocol::economy::policy
