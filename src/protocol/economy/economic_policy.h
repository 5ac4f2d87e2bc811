#pragma once
// A context's whole economic configuration. A context without one is free.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/economy/cost_schedule.h"
#include "protocol/economy/formula.h"
#include "record/record.h"

namespace qor::protocol::economy::types {

struct EconomicPolicy {
  bool locked = false;  // once true, governance may neither replace nor re-lock it
  CostSchedule cost_schedule;
  std::vector<std::string> payment_adapters;
  std::optional<PricingFormula> pricing_formula;
  std::string payee;
  bool operator==(const EconomicPolicy&) const = default;

  static constexpr std::string_view record_name = "EconomicPolicy";
  static constexpr auto fields() {
    return std::tuple{record::field("locked", &EconomicPolicy::locked),
                      record::field("cost_schedule", &EconomicPolicy::cost_schedule),
                      record::field("payment_adapters", &EconomicPolicy::payment_adapters),
                      record::field("pricing_formula", &EconomicPolicy::pricing_formula),
                      record::field("payee", &EconomicPolicy::payee)};
  }
};

}  // namespace qor::protocol::economy::types
