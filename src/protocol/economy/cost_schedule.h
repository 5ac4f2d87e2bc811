#pragma once
// The fixed price of each kind of paid action, in one currency.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "protocol/economy/amount.h"
#include "protocol/economy/currency.h"
#include "protocol/economy/subscription.h"
#include "record/record.h"

namespace qor::protocol::economy::types {

enum class PaidActionType : std::uint8_t { MessageSend, OutletCall, ContextJoin, SubscriptionPeriod, ByteStored };

struct CostSchedule {
  CurrencyCode currency;
  std::optional<Amount> per_message;
  std::optional<Amount> per_outlet_call;
  std::optional<Amount> per_join;
  std::optional<SubscriptionCost> per_period;
  std::optional<Amount> per_byte_stored;
  bool operator==(const CostSchedule&) const = default;

  // The schedule's entry for the kind, used unchanged (never multiplied by a
  // count); an absent entry is 0.
  Amount fixed_price(PaidActionType action) const;

  static constexpr std::string_view record_name = "CostSchedule";
  static constexpr auto fields() {
    return std::tuple{record::field("currency", &CostSchedule::currency),
                      record::field("per_message", &CostSchedule::per_message),
                      record::field("per_outlet_call", &CostSchedule::per_outlet_call),
                      record::field("per_join", &CostSchedule::per_join),
                      record::field("per_period", &CostSchedule::per_period),
                      record::field("per_byte_stored", &CostSchedule::per_byte_stored)};
  }
};

}  // namespace qor::protocol::economy::types

template <>
struct record::EnumNames<qor::protocol::economy::types::PaidActionType> {
  using P = qor::protocol::economy::types::PaidActionType;
  static constexpr std::string_view name = "PaidActionType";
  static constexpr std::array<std::pair<std::string_view, P>, 5> variants{{
      {"MessageSend", P::MessageSend},
      {"OutletCall", P::OutletCall},
      {"ContextJoin", P::ContextJoin},
      {"SubscriptionPeriod", P::SubscriptionPeriod},
      {"ByteStored", P::ByteStored},
  }};
};
