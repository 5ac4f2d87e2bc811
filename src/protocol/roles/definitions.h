#pragma once
// Built-in roles, the rules on custom role names, and the check that a role
// stays within a context's ceiling.
//
// Every context, broadcast or not, has the six built-in roles; "admin" holds
// the whole ceiling, the others those of their fixed candidates the ceiling
// contains.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/roles/ceiling.h"
#include "protocol/roles/role.h"
#include "protocol/roles/role_error.h"

namespace qor::protocol::context::roles {

inline constexpr std::size_t MAX_ROLE_NAME_BYTES = 64;

RoleDefinition builtin_admin(const CapabilityCeiling& ceiling);
RoleDefinition builtin_moderator(const CapabilityCeiling& ceiling);
RoleDefinition builtin_member(const CapabilityCeiling& ceiling);
RoleDefinition builtin_observer(const CapabilityCeiling& ceiling);
RoleDefinition builtin_author(const CapabilityCeiling& ceiling);
RoleDefinition builtin_subscriber(const CapabilityCeiling& ceiling);
// admin, moderator, member, observer
std::vector<RoleDefinition> builtin_roles(const CapabilityCeiling& ceiling);
// author, subscriber
std::vector<RoleDefinition> builtin_broadcast_roles(const CapabilityCeiling& ceiling);

// 1 to 64 bytes of a-z, 0-9, "-" and "_", neither first nor last "-" or "_",
// not a built-in name. Fails with InvalidRoleName naming the first rule broken.
tl::expected<void, RoleError> validate_role_name(std::string_view name);

// Every capability of the role within the ceiling, or CapabilityOutsideCeiling
// naming the first one met outside.
tl::expected<void, RoleError> validate_role_definition(const RoleDefinition& role, const CapabilityCeiling& ceiling);

// Custom roles given as (role name, capability names), parsed in order; the
// first name that does not parse ends it with
//   invalid capability "x" in role "r" (fails parser) (use ...)
// Role names are checked later, where the role table is made.
tl::expected<std::vector<RoleDefinition>, std::string> parse_custom_roles(
    std::span<const std::pair<std::string, std::vector<std::string>>> roles);

// A declared role's capability names, in order, repeats kept; the first that
// does not parse ends it with
//   invalid capability "x" in role (fails parser) (use ...)
tl::expected<std::vector<Capability>, std::string> parse_role_capabilities(std::span<const std::string> names);

}  // namespace qor::protocol::context::roles
