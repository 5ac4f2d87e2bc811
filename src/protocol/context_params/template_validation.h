#pragma once
// Checks a context's parameters against the template they name, so that a
// peer cannot claim a well-known template (to be accepted automatically, for
// instance) while carrying other rules. The first disagreement is reported.
//
// Compared: mode, ceiling (as a multiset of names), ceiling_policy,
// promotion_policy, memory_scope, governance, roles, outlets,
// metadata_visibility, projection_policy, discoverable, then the TTL rule of
// the template and the economic rule of the two paid templates. Every other
// field may be set freely. The checked record is never changed.
#include <tl/expected.hpp>

#include "protocol/context_params/context_params.h"
#include "protocol/context/template_error.h"

namespace qor::protocol::context::templates {

using params::ContextParams;

// Passes at once when `params` names no template.
tl::expected<void, TemplateError> validate_against_template(const ContextParams& params);

// The metadata visibility and projection policy steps of the check above,
// against the template's defaults `defaults`.
tl::expected<void, TemplateError> validate_governance_gaps_fields(TemplateId id, const ContextParams& params,
                                                                  const ContextParams& defaults);

// The renderings the mismatch texts use for roles and outlets: "[" and "]"
// around the entries' debug texts joined by ", ".
std::string debug_roles(const std::vector<params::RoleDefinition>& roles);
std::string debug_outlets(const std::vector<params::OutletRegistration>& outlets);

}  // namespace qor::protocol::context::templates
