#pragma once
// Recurring charges: an amount in a currency, due once per named period. The
// period and currency are carried, never interpreted.
#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "protocol/economy/amount.h"
#include "protocol/economy/currency.h"
#include "record/record.h"

namespace qor::protocol::economy::types {

namespace period {
struct Daily : record::Unit {};
struct Weekly : record::Unit {};
struct Monthly : record::Unit {};
struct Custom {
  std::uint64_t seconds = 0;
  bool operator==(const Custom&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "SubscriptionPeriod::Custom";
  static constexpr auto fields() { return std::tuple{record::field("seconds", &Custom::seconds)}; }
};
}  // namespace period

struct SubscriptionPeriod : std::variant<period::Daily, period::Weekly, period::Monthly, period::Custom> {
  using variant::variant;
};

struct SubscriptionCost {
  Amount amount;
  SubscriptionPeriod period;
  CurrencyCode currency;
  bool operator==(const SubscriptionCost&) const = default;

  static constexpr std::string_view record_name = "SubscriptionCost";
  static constexpr auto fields() {
    return std::tuple{record::field("amount", &SubscriptionCost::amount),
                      record::field("period", &SubscriptionCost::period),
                      record::field("currency", &SubscriptionCost::currency)};
  }
};

}  // namespace qor::protocol::economy::types

template <>
struct record::EnumNames<qor::protocol::economy::types::SubscriptionPeriod> {
  static constexpr std::string_view name = "SubscriptionPeriod";
  static constexpr std::array<std::string_view, 4> names{"Daily", "Weekly", "Monthly", "Custom"};
};
