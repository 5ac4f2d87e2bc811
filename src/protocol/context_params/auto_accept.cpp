#include "protocol/context_params/auto_accept.h"

#include <algorithm>

namespace qor::protocol::context::policy {

tl::expected<AutoAcceptPolicy, std::string> auto_accept_policy_from_json(std::string_view text) {
  auto policy = record::from_json<AutoAcceptPolicy>(text);
  if (!policy) return tl::unexpected(policy.error().message);
  return std::move(*policy);
}

bool trust_requirement_met(const TrustRequirement& requirement, const did::DID& inviter) {
  const auto& known = std::get<TrustRequirement::KnownDid>(requirement).value;
  return std::find(known.begin(), known.end(), inviter) != known.end();
}

bool ttl_within_cap(const AutoAcceptPolicy& policy, const ContextParams& params) {
  return !policy.max_ttl || !params.ttl || *params.ttl <= *policy.max_ttl;
}

namespace {

bool is_outlet_capability(const params::Capability& c) {
  namespace cap = roles::capability;
  return std::holds_alternative<cap::OutletQuery>(c) || std::holds_alternative<cap::OutletQueryAll>(c) ||
         std::holds_alternative<cap::OutletCall>(c) || std::holds_alternative<cap::OutletCallAll>(c) ||
         std::holds_alternative<cap::OutletRegister>(c);
}

bool charges(const params::EconomicPolicy& policy) {
  const auto& costs = policy.cost_schedule;
  return costs.per_message || costs.per_outlet_call || costs.per_join || costs.per_period ||
         costs.per_byte_stored || policy.pricing_formula;
}

}  // namespace

bool auto_accept_allowed(const ContextParams& params) {
  if (std::any_of(params.ceiling.begin(), params.ceiling.end(), is_outlet_capability)) return false;
  return !(params.economic_policy && charges(*params.economic_policy));
}

}  // namespace qor::protocol::context::policy
