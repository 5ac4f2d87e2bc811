#include "protocol/params/ceiling_policy.h"

namespace qor::protocol::context::params {

std::string_view to_name(CeilingPolicy policy) { return enum_text(policy); }
std::string_view to_name(PromotionPolicy policy) { return enum_text(policy); }

std::optional<CeilingPolicy> ceiling_policy_from_name(std::string_view name) {
  return enum_from_text<CeilingPolicy>(name);
}
std::optional<PromotionPolicy> promotion_policy_from_name(std::string_view name) {
  return enum_from_text<PromotionPolicy>(name);
}

std::string debug_text(CeilingPolicy policy) { return std::string(to_name(policy)); }
std::string debug_text(PromotionPolicy policy) { return std::string(to_name(policy)); }

}  // namespace qor::protocol::context::params
