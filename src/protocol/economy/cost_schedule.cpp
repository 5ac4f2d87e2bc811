#include "protocol/economy/cost_schedule.h"

namespace qor::protocol::economy::types {

Amount CostSchedule::fixed_price(PaidActionType action) const {
  switch (action) {
    case PaidActionType::MessageSend: return per_message.value_or(Amount(0));
    case PaidActionType::OutletCall: return per_outlet_call.value_or(Amount(0));
    case PaidActionType::ContextJoin: return per_join.value_or(Amount(0));
    case PaidActionType::SubscriptionPeriod: return per_period ? per_period->amount : Amount(0);
    case PaidActionType::ByteStored: return per_byte_stored.value_or(Amount(0));
  }
  return Amount(0);
}

}  // namespace qor::protocol::economy::types
