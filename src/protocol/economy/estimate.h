#pragma once
// Cost estimates for a context that may have no economic policy (then free).
#include <optional>

#include "protocol/economy/policy.h"

namespace qor::protocol::economy::estimate {

std::optional<types::Amount> estimate_cost(const types::EconomicPolicy* policy, types::PaidActionType action,
                                           const types::ObservableMetrics& metrics);
inline std::optional<types::Amount> estimate_cost(const std::optional<types::EconomicPolicy>& policy,
                                                  types::PaidActionType action,
                                                  const types::ObservableMetrics& metrics) {
  return estimate_cost(policy ? &*policy : nullptr, action, metrics);
}

}  // namespace qor::protocol::economy::estimate
