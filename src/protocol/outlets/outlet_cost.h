#pragma once
// The price an outlet declares for one invocation. Nothing is checked here:
// whether a cost suits the outlet's kind is decided at registration.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/economy/amount.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::registry {

struct OutletCost {
  economy::types::Amount amount;            // 0: no fixed charge
  std::string currency;
  std::string payee;
  std::optional<std::string> cost_formula;  // dynamic pricing; absent when the price is fixed

  bool operator==(const OutletCost&) const = default;

  static constexpr std::string_view record_name = "OutletCost";
  static constexpr auto fields() {
    return std::tuple{
        record::field("amount", &OutletCost::amount),
        record::field("currency", &OutletCost::currency),
        record::field("payee", &OutletCost::payee),
        // Never written as nil or null: left out when absent, in both forms.
        record::field("cost_formula", &OutletCost::cost_formula, record::SKIP_IF_ABSENT),
    };
  }
};

}  // namespace qor::protocol::context::outlets::registry
