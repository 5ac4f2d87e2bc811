#include "protocol/economy/estimate.h"

namespace qor::protocol::economy::estimate {

std::optional<types::Amount> estimate_cost(const types::EconomicPolicy* policy, types::PaidActionType action,
                                           const types::ObservableMetrics& metrics) {
  if (!policy) return types::Amount(0);
  return policy::evaluate_cost(*policy, action, metrics);
}

}  // namespace qor::protocol::economy::estimate
