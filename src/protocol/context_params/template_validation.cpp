#include "protocol/context_params/template_validation.h"

#include <algorithm>
#include <sstream>

#include "bytes/quote.h"
#include "protocol/context_params/templates.h"
#include "protocol/params/debug_format.h"

namespace qor::protocol::context::templates {

namespace {

using namespace params;

tl::unexpected<TemplateError> mismatch(TemplateId id, std::string_view field, std::string expected,
                                       std::string actual) {
  return tl::unexpected(TemplateError(TemplateError::FieldMismatch{id, field, std::move(expected), std::move(actual)}));
}

std::vector<std::string> sorted_names(const std::vector<Capability>& capabilities) {
  std::vector<std::string> names;
  names.reserve(capabilities.size());
  for (const auto& c : capabilities) names.push_back(c.name());
  std::sort(names.begin(), names.end());
  return names;
}

// Order does not matter, duplicates do.
bool same_ceiling(const std::vector<Capability>& a, const std::vector<Capability>& b) {
  return a.size() == b.size() && sorted_names(a) == sorted_names(b);
}

std::string debug_bytes(std::span<const std::uint8_t> bytes) {
  return debug_list(bytes, [](std::uint8_t b) { return std::to_string(b); });
}

std::string debug_cost(const outlets::registry::OutletCost& c) {
  return "OutletCost { amount: " + c.amount.debug() + ", currency: " + util::debug_quoted(c.currency) +
         ", payee: " + util::debug_quoted(c.payee) + ", cost_formula: " +
         debug_optional(c.cost_formula, [](const std::string& f) { return util::debug_quoted(f); }) + " }";
}

std::string debug_test_vector(const outlets::registry::OutletTestVector& v) {
  return "OutletTestVector { input: " + v.input.dump() + ", expected_output: " + v.expected_output.dump() +
         ", description: " + util::debug_quoted(v.description) + " }";
}

std::string debug_message_template(const outlets::message_catalog::MessageTemplate& m) {
  return "MessageTemplate { key: " + util::debug_quoted(m.key) + ", template: " + util::debug_quoted(m.template_) +
         " }";
}

std::string debug_outlet(const OutletRegistration& o) {
  return "OutletRegistration { outlet_id: " + util::debug_quoted(o.outlet_id) +
         ", kind: " + std::string(outlets::display_name(o.kind)) + ", name: " + util::debug_quoted(o.name) +
         ", description: " + util::debug_quoted(o.description) +
         ", schema: " + outlets::registry::to_debug_string(o.schema) +
         ", implementation_hash: " + debug_bytes(o.implementation_hash) +
         ", test_vectors: " + debug_list(o.test_vectors, debug_test_vector) +
         ", operator_did: " + util::debug_quoted(o.operator_did) + ", cost: " + debug_optional(o.cost, debug_cost) +
         ", message_catalog: " + debug_list(o.message_catalog, debug_message_template) +
         ", registered_at: " + std::to_string(o.registered_at) + ", signature: " + debug_bytes(o.signature) + " }";
}

}  // namespace

std::string debug_roles(const std::vector<RoleDefinition>& roles) {
  return debug_list(roles, [](const RoleDefinition& r) {
    std::ostringstream os;
    os << r;
    return os.str();
  });
}

std::string debug_outlets(const std::vector<OutletRegistration>& outlets) {
  return debug_list(outlets, [](const OutletRegistration& o) { return debug_outlet(o); });
}

tl::expected<void, TemplateError> validate_governance_gaps_fields(TemplateId id, const ContextParams& p,
                                                                  const ContextParams& t) {
  if (p.metadata_visibility != t.metadata_visibility) {
    return mismatch(id, "metadata_visibility", debug_text(t.metadata_visibility), debug_text(p.metadata_visibility));
  }
  if (p.projection_policy != t.projection_policy) {
    return mismatch(id, "projection_policy", debug_text(t.projection_policy), debug_text(p.projection_policy));
  }
  return {};
}

tl::expected<void, TemplateError> validate_against_template(const ContextParams& p) {
  if (!p.template_id) return {};
  const TemplateId id = *p.template_id;
  const ContextParams t = template_params(id);

  if (p.mode != t.mode) return mismatch(id, "mode", debug_text(t.mode), debug_text(p.mode));
  if (!same_ceiling(p.ceiling, t.ceiling)) {
    return mismatch(id, "ceiling", format_capabilities(t.ceiling), format_capabilities(p.ceiling));
  }
  if (p.ceiling_policy != t.ceiling_policy) {
    return mismatch(id, "ceiling_policy", debug_text(t.ceiling_policy), debug_text(p.ceiling_policy));
  }
  if (p.promotion_policy != t.promotion_policy) {
    return mismatch(id, "promotion_policy", debug_text(t.promotion_policy), debug_text(p.promotion_policy));
  }
  if (p.memory_scope != t.memory_scope) {
    return mismatch(id, "memory_scope", debug_text(t.memory_scope), debug_text(p.memory_scope));
  }
  if (p.governance != t.governance) {
    return mismatch(id, "governance", debug_text(t.governance), debug_text(p.governance));
  }
  if (p.roles != t.roles) return mismatch(id, "roles", debug_roles(t.roles), debug_roles(p.roles));
  if (p.outlets != t.outlets) return mismatch(id, "outlets", debug_outlets(t.outlets), debug_outlets(p.outlets));
  if (auto gaps = validate_governance_gaps_fields(id, p, t); !gaps) return gaps;
  if (p.discoverable != t.discoverable) {
    return mismatch(id, "discoverable", p.discoverable ? "false" : "true", p.discoverable ? "true" : "false");
  }

  switch (id) {
    case TemplateId::BilateralPersistent:
      if (p.ttl) return tl::unexpected(TemplateError(TemplateError::TtlForbidden{id}));
      break;
    case TemplateId::BilateralEphemeral:
    case TemplateId::Coordination:
      if (!p.ttl) return tl::unexpected(TemplateError(TemplateError::TtlRequired{id}));
      break;
    default: break;
  }

  if (id == TemplateId::PaidService || id == TemplateId::PaidBroadcast) {
    if (!p.economic_policy) return tl::unexpected(TemplateError(TemplateError::EconomicPolicyRequired{id}));
    const auto& costs = p.economic_policy->cost_schedule;
    if (id == TemplateId::PaidService && !costs.per_outlet_call) {
      return tl::unexpected(TemplateError(TemplateError::CostFieldRequired{id, "per_outlet_call"}));
    }
    if (id == TemplateId::PaidBroadcast && !costs.per_period) {
      return tl::unexpected(TemplateError(TemplateError::CostFieldRequired{id, "per_period"}));
    }
  }
  return {};
}

}  // namespace qor::protocol::context::templates
