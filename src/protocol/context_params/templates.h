#pragma once
// The ten context templates: each a complete ContextParams record that a
// caller completes when it creates a context of that template, and the
// reference that template validation compares every context naming it with.
//
// Some defaults do not yet pass their own template: BilateralEphemeral and
// Coordination require a TTL, PaidService and PaidBroadcast an economic
// policy with a particular cost; the caller adds them.
#include <span>
#include <string>

#include "protocol/context_params/context_params.h"

namespace qor::protocol::context::templates {

using params::ContextParams;
using params::TemplateId;
using roles::Capability;

// A new record with the template's defaults; its template_id is `id`.
ContextParams template_params(TemplateId id);

// The capabilities' names (Capability::name: "messages:read",
// "outlet:query:orders", a custom name bare) sorted byte-wise, duplicates
// kept, joined with ", " inside square brackets: "[member:ban, messages:read]".
std::string format_capabilities(std::span<const Capability> capabilities);

}  // namespace qor::protocol::context::templates
