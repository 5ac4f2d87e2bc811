#include "protocol/economy/policy.h"

#include <algorithm>

namespace qor::protocol::economy::policy {

std::optional<Amount> evaluate_formula(const PricingFormula& formula, const ObservableMetrics& metrics) {
  std::uint64_t total = formula.base_cost.value;
  for (const auto& var : formula.variables) {
    auto next = types::apply_variable(var, total, metrics.value(var.metric()));
    if (!next) return std::nullopt;
    total = *next;
  }
  if (formula.floor && total < formula.floor->value) total = formula.floor->value;
  if (formula.cap && total > formula.cap->value) total = formula.cap->value;
  return Amount(total);
}

tl::expected<void, UnavailableMetricError> validate_formula_metrics(const PricingFormula& formula) {
  UnavailableMetricError err;
  for (const auto& var : formula.variables) {
    const auto m = var.metric();
    if (!types::is_available(m) && std::find(err.metrics.begin(), err.metrics.end(), m) == err.metrics.end()) {
      err.metrics.push_back(m);
    }
  }
  if (err.metrics.empty()) return {};
  return tl::unexpected(std::move(err));
}

tl::expected<void, UnavailableMetricError> validate_economic_policy_metrics(const EconomicPolicy* policy) {
  if (!policy || !policy->pricing_formula) return {};
  return validate_formula_metrics(*policy->pricing_formula);
}

std::optional<Amount> evaluate_cost(const EconomicPolicy& policy, PaidActionType action,
                                    const ObservableMetrics& metrics) {
  const Amount fixed = policy.cost_schedule.fixed_price(action);
  if (!policy.pricing_formula) return fixed;
  auto dynamic = evaluate_formula(*policy.pricing_formula, metrics);
  if (!dynamic) return std::nullopt;
  return types::saturating_add(fixed, *dynamic);
}

tl::expected<void, CostInsufficientError> verify_cost_sufficiency(const EconomicPolicy& policy,
                                                                  PaidActionType action,
                                                                  const ObservableMetrics& metrics,
                                                                  Amount offered) {
  Amount required = policy.cost_schedule.fixed_price(action);
  if (policy.pricing_formula) {
    auto dynamic = evaluate_formula(*policy.pricing_formula, metrics);
    required = dynamic ? types::saturating_add(required, *dynamic) : Amount(UINT64_MAX);
  }
  if (offered >= required) return {};
  CostInsufficientError err;
  if (policy.pricing_formula) err.metric_snapshot = metrics.snapshot_for_formula(*policy.pricing_formula);
  err.expected_amount = required;
  err.provided_amount = offered;
  err.schedule_currency = policy.cost_schedule.currency;
  return tl::unexpected(std::move(err));
}

}  // namespace qor::protocol::economy::policy
