#include "protocol/context/metadata.h"

#include "jcs/jcs.h"

namespace qor::protocol::context::metadata {

std::string economic_policy_summary(const economy::types::EconomicPolicy& policy) {
  return "payee=" + policy.payee + "; adapters=" + std::to_string(policy.payment_adapters.size()) +
         "; locked=" + (policy.locked ? "true" : "false");
}

void apply_visibility(OperationalMetadata& op, const params::MetadataVisibilityPolicy& policy) {
  auto hide = [](params::FieldVisibility v, auto& field) {
    if (v == params::FieldVisibility::MemberOnly) field.reset();
  };
  hide(policy.member_count, op.member_count);
  hide(policy.context_age, op.context_age_secs);
  hide(policy.creator_identity, op.creator_did);
  hide(policy.name, op.name);
  hide(policy.description, op.description);
  hide(policy.economic_policy, op.economic_policy);
  hide(policy.outlet_interface_count, op.outlet_count);
  hide(policy.child_context_info, op.child_contexts);
}

tl::expected<util::Bytes, std::string> canonical_json(const MetadataSnapshot& snapshot) {
  return jcs::to_vec(snapshot);
}

}  // namespace qor::protocol::context::metadata
