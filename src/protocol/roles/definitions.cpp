#include "protocol/roles/definitions.h"

#include <array>

#include "protocol/roles/capability/text.h"

namespace qor::protocol::context::roles {

namespace {

namespace c = capability;

constexpr std::array<std::string_view, 6> RESERVED{"admin", "moderator", "member", "observer", "author", "subscriber"};

constexpr std::string_view PARSER_HINT =
    " (fails parser) (use \"outlet:call:*\" for actions, \"outlet:query:*\" for reads)";

RoleDefinition from_candidates(std::string name, const CapabilityCeiling& ceiling,
                               std::initializer_list<Capability> candidates) {
  RoleDefinition role{std::move(name), {}};
  for (const auto& cap : candidates) {
    if (ceiling.contains(cap)) role.capabilities.insert(cap);
  }
  return role;
}

tl::unexpected<RoleError> bad_name(std::string reason) {
  return tl::unexpected(RoleError(role_error::InvalidRoleName{std::move(reason)}));
}

}  // namespace

RoleDefinition builtin_admin(const CapabilityCeiling& ceiling) { return RoleDefinition{"admin", ceiling.capabilities}; }

RoleDefinition builtin_moderator(const CapabilityCeiling& ceiling) {
  return from_candidates("moderator", ceiling,
                         {c::MessagesRead{}, c::MessagesWrite{}, c::OutletQueryAll{}, c::OutletCallAll{},
                          c::MemberRemove{}, c::GovernancePropose{}});
}

RoleDefinition builtin_member(const CapabilityCeiling& ceiling) {
  return from_candidates("member", ceiling, {c::MessagesRead{}, c::MessagesWrite{}, c::OutletQueryAll{}, c::OutletCallAll{}});
}

RoleDefinition builtin_observer(const CapabilityCeiling& ceiling) {
  return from_candidates("observer", ceiling, {c::MessagesRead{}});
}

RoleDefinition builtin_author(const CapabilityCeiling& ceiling) {
  return from_candidates("author", ceiling, {c::MessagesWrite{}, c::MessagesRead{}, c::OutletQueryAll{}, c::OutletCallAll{}});
}

RoleDefinition builtin_subscriber(const CapabilityCeiling& ceiling) {
  return from_candidates("subscriber", ceiling, {c::MessagesRead{}});
}

std::vector<RoleDefinition> builtin_roles(const CapabilityCeiling& ceiling) {
  return {builtin_admin(ceiling), builtin_moderator(ceiling), builtin_member(ceiling), builtin_observer(ceiling)};
}

std::vector<RoleDefinition> builtin_broadcast_roles(const CapabilityCeiling& ceiling) {
  return {builtin_author(ceiling), builtin_subscriber(ceiling)};
}

tl::expected<void, RoleError> validate_role_name(std::string_view name) {
  const std::string quoted = "'" + std::string(name) + "'";
  if (name.empty()) return bad_name("role name must not be empty");
  if (name.size() > MAX_ROLE_NAME_BYTES) {
    return bad_name("role name exceeds maximum length of " + std::to_string(MAX_ROLE_NAME_BYTES) + " bytes (got " +
                    std::to_string(name.size()) + " bytes)");
  }
  for (auto reserved : RESERVED) {
    if (name == reserved) return bad_name(quoted + " is a reserved built-in role name");
  }
  if (name.front() == '-' || name.front() == '_') return bad_name(quoted + " must not start with a hyphen or underscore");
  if (name.back() == '-' || name.back() == '_') return bad_name(quoted + " must not end with a hyphen or underscore");
  for (std::size_t i = 0; i < name.size();) {
    text::Char ch = text::char_at(name, i);
    i += ch.bytes.size();
    bool ok = (ch.code >= 'a' && ch.code <= 'z') || (ch.code >= '0' && ch.code <= '9') || ch.code == '-' ||
              ch.code == '_';
    if (!ok) {
      return bad_name(quoted + " contains invalid character '" + std::string(ch.bytes) +
                      "' (only lowercase ASCII letters, digits, hyphens, and underscores allowed)");
    }
  }
  return {};
}

tl::expected<void, RoleError> validate_role_definition(const RoleDefinition& role, const CapabilityCeiling& ceiling) {
  for (const auto& cap : role.capabilities) {
    if (!ceiling.contains(cap)) {
      return tl::unexpected(RoleError(role_error::CapabilityOutsideCeiling{role.name, cap}));
    }
  }
  return {};
}

tl::expected<std::vector<RoleDefinition>, std::string> parse_custom_roles(
    std::span<const std::pair<std::string, std::vector<std::string>>> roles) {
  std::vector<RoleDefinition> out;
  out.reserve(roles.size());
  for (const auto& [role_name, names] : roles) {
    RoleDefinition role{role_name, {}};
    for (const auto& n : names) {
      auto cap = Capability::parse(n);
      if (!cap) {
        return tl::unexpected("invalid capability " + debug_form(n) + " in role " + debug_form(role_name) +
                              std::string(PARSER_HINT));
      }
      role.capabilities.insert(std::move(*cap));
    }
    out.push_back(std::move(role));
  }
  return out;
}

tl::expected<std::vector<Capability>, std::string> parse_role_capabilities(std::span<const std::string> names) {
  std::vector<Capability> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    auto cap = Capability::parse(n);
    if (!cap) return tl::unexpected("invalid capability " + debug_form(n) + " in role" + std::string(PARSER_HINT));
    out.push_back(std::move(*cap));
  }
  return out;
}

}  // namespace qor::protocol::context::roles
