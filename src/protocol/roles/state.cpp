#include "protocol/roles/state.h"

namespace qor::protocol::context::roles {

tl::expected<ContextRoleState, RoleError> ContextRoleState::make(std::string context_id, std::string creator_did,
                                                                 CapabilityCeiling ceiling,
                                                                 std::vector<RoleDefinition> custom_roles,
                                                                 const clock::Clock& clock) {
  if (auto s = ceiling.validate_entries(); !s) return tl::unexpected(RoleError::from(s.error()));
  for (const auto& role : custom_roles) {
    if (auto s = validate_role_name(role.name); !s) return tl::unexpected(std::move(s.error()));
    if (auto s = validate_role_definition(role, ceiling); !s) return tl::unexpected(std::move(s.error()));
  }

  ContextRoleState state;
  state.context_id = std::move(context_id);
  state.creator_did = std::move(creator_did);
  for (auto& role : builtin_roles(ceiling)) state.role_definitions.insert_or_assign(role.name, std::move(role));
  for (auto& role : builtin_broadcast_roles(ceiling)) state.role_definitions.insert_or_assign(role.name, std::move(role));
  for (auto& role : custom_roles) state.role_definitions.insert_or_assign(role.name, std::move(role));

  state.members.insert(state.creator_did);
  auto admin_it = state.role_definitions.find(std::string_view("admin"));
  RoleDefinition admin = admin_it != state.role_definitions.end() ? admin_it->second : builtin_admin(ceiling);
  auto tokens = mint_role_tokens(state.context_id, state.creator_did, state.creator_did, admin, clock);
  state.assignments.insert_or_assign(state.creator_did,
                                     RoleAssignment{state.creator_did, "admin", std::move(tokens)});
  state.member_capabilities.insert_or_assign(state.creator_did, std::move(admin.capabilities));
  state.ceiling = std::move(ceiling);
  return state;
}

ContextRoleClassCView ContextRoleState::class_c_view() {
  return ContextRoleClassCView{context_id,  creator_did, ceiling,          role_definitions,
                               assignments, members,     member_capabilities, suspended_capabilities};
}

tl::expected<std::vector<UcanToken>, RoleError> ContextRoleClassCView::system_assign_role(std::string_view member,
                                                                                          std::string_view role,
                                                                                          const clock::Clock& clock) {
  if (!members.contains(member)) return tl::unexpected(RoleError(role_error::MemberNotInContext{std::string(member)}));
  auto def_it = role_definitions.find(role);
  if (def_it == role_definitions.end()) return tl::unexpected(RoleError(role_error::RoleNotFound{std::string(role)}));
  RoleDefinition def = def_it->second;
  if (auto s = validate_role_definition(def, ceiling); !s) return tl::unexpected(std::move(s.error()));

  auto tokens = mint_role_tokens(context_id, creator_did, member, def, clock);
  std::string key(member);
  assignments.insert_or_assign(key, RoleAssignment{key, std::string(role), tokens});
  if (auto sus = suspended_capabilities.find(member); sus != suspended_capabilities.end()) {
    std::erase_if(sus->second, [&](const Capability& c) { return !def.capabilities.contains(c); });
    if (sus->second.empty()) suspended_capabilities.erase(sus);
  }
  member_capabilities.insert_or_assign(std::move(key), std::move(def.capabilities));
  return tokens;
}

tl::expected<std::vector<UcanToken>, RoleError> ContextRoleState::system_assign_role(std::string_view member,
                                                                                     std::string_view role,
                                                                                     const clock::Clock& clock) {
  return class_c_view().system_assign_role(member, role, clock);
}

tl::expected<std::vector<UcanToken>, RoleError> system_assign_role(ContextRoleState& state, std::string_view member,
                                                                   std::string_view role, const clock::Clock& clock) {
  return state.system_assign_role(member, role, clock);
}

void ContextRoleState::suspend_capabilities(std::string_view member, std::span<const Capability> caps) {
  auto it = suspended_capabilities.find(member);
  if (it == suspended_capabilities.end()) it = suspended_capabilities.emplace(std::string(member), CapabilitySet{}).first;
  it->second.insert(caps.begin(), caps.end());
}

void ContextRoleState::suspend_all(std::string_view member) {
  auto granted = member_capabilities.find(member);
  if (granted == member_capabilities.end()) return;
  suspended_capabilities.insert_or_assign(std::string(member), granted->second);
}

void ContextRoleState::restore_capabilities(std::string_view member, std::span<const Capability> caps) {
  auto it = suspended_capabilities.find(member);
  if (it == suspended_capabilities.end()) return;
  for (const auto& c : caps) it->second.erase(c);
  if (it->second.empty()) suspended_capabilities.erase(it);
}

bool ContextRoleState::remove_member(std::string_view member) {
  bool was_member = false;
  if (auto it = members.find(member); it != members.end()) {
    members.erase(it);
    was_member = true;
  }
  if (auto it = assignments.find(member); it != assignments.end()) assignments.erase(it);
  if (auto it = member_capabilities.find(member); it != member_capabilities.end()) member_capabilities.erase(it);
  if (auto it = suspended_capabilities.find(member); it != suspended_capabilities.end()) suspended_capabilities.erase(it);
  return was_member;
}

const CapabilitySet* ContextRoleState::suspended_for(std::string_view member) const {
  auto it = suspended_capabilities.find(member);
  return it == suspended_capabilities.end() ? nullptr : &it->second;
}

bool ContextRoleState::member_has_capability(std::string_view member, const Capability& cap) const {
  if (auto sus = suspended_capabilities.find(member); sus != suspended_capabilities.end() && sus->second.contains(cap)) {
    return false;
  }
  auto granted = member_capabilities.find(member);
  return granted != member_capabilities.end() && granted->second.contains(cap);
}

tl::expected<void, CeilingEntryError> ContextRoleState::set_ceiling(CapabilityCeiling next) {
  if (auto s = next.validate_entries(); !s) return s;
  ceiling = std::move(next);
  return {};
}

}  // namespace qor::protocol::context::roles
