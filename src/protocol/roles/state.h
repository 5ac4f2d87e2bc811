#pragma once
// A context's role table: its roles, its members and the role each holds with
// the grants minted for it, the capabilities each member received, what is
// suspended, and the ceiling that bounds every role.
//
// A plain value: the context's actor alone changes it, everyone else reads a
// copy. The operations here act on the system path: the caller has already
// decided that the change is allowed (an approved governance action, a fired
// consequence rule, an admitted join).
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/roles/ceiling.h"
#include "protocol/roles/definitions.h"
#include "protocol/roles/role.h"
#include "protocol/roles/role_error.h"
#include "record/record.h"

namespace qor::protocol::context::roles {

// Texts as keys, looked up by std::string_view without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Separate borrows of a role table's fields, so that the assignment-related
// ones can be changed while the others are held elsewhere.
struct ContextRoleClassCView {
  const std::string& context_id;
  const std::string& creator_did;
  const CapabilityCeiling& ceiling;
  const TextMap<RoleDefinition>& role_definitions;
  TextMap<RoleAssignment>& assignments;
  const TextSet& members;
  TextMap<CapabilitySet>& member_capabilities;
  TextMap<CapabilitySet>& suspended_capabilities;

  // Gives `member` the role `role`: the member must be in the table and the
  // role defined and within the current ceiling. Mints fresh grants in the
  // creator's name, replaces the member's assignment and capability set, and
  // drops suspensions of capabilities the new role does not grant. Returns
  // the grants; on failure nothing changes.
  tl::expected<std::vector<UcanToken>, RoleError> system_assign_role(std::string_view member, std::string_view role,
                                                                     const clock::Clock& clock);
};

struct ContextRoleState {
  std::string context_id;
  std::string creator_did;
  CapabilityCeiling ceiling;
  TextMap<RoleDefinition> role_definitions;
  TextMap<RoleAssignment> assignments;
  TextSet members;
  TextMap<CapabilitySet> member_capabilities;
  TextMap<CapabilitySet> suspended_capabilities;

  // The table of a new context: the ceiling checked entry by entry, the
  // custom roles checked (name rules, within the ceiling), the six built-in
  // roles plus the custom ones, and the creator as the one member, holding
  // "admin" with grants issued by and to the creator.
  static tl::expected<ContextRoleState, RoleError> make(std::string context_id, std::string creator_did,
                                                        CapabilityCeiling ceiling,
                                                        std::vector<RoleDefinition> custom_roles,
                                                        const clock::Clock& clock);

  ContextRoleClassCView class_c_view();

  tl::expected<std::vector<UcanToken>, RoleError> system_assign_role(std::string_view member, std::string_view role,
                                                                     const clock::Clock& clock);
  // Adds the capabilities to the member's suspensions (creating the entry,
  // also for an empty list); neither membership nor role is consulted.
  void suspend_capabilities(std::string_view member, std::span<const Capability> caps);
  // Suspends everything the member's role granted; nothing without one.
  void suspend_all(std::string_view member);
  // Lifts the given suspensions; an entry left empty is removed.
  void restore_capabilities(std::string_view member, std::span<const Capability> caps);
  // Drops the member and everything kept under it; true when it was a member.
  bool remove_member(std::string_view member);

  // The member's suspensions, if any entry exists (possibly empty).
  const CapabilitySet* suspended_for(std::string_view member) const;
  // Whether the member's role granted `cap` and it is not suspended. Exact:
  // an all-outlets capability does not answer for a named outlet.
  bool member_has_capability(std::string_view member, const Capability& cap) const;
  // Replaces the ceiling if every entry of the new one passes the entry
  // check; otherwise the old one stays. Roles and grants are left as they are.
  tl::expected<void, CeilingEntryError> set_ceiling(CapabilityCeiling ceiling);

  bool operator==(const ContextRoleState&) const = default;

  static constexpr std::string_view record_name = "ContextRoleState";
  static constexpr auto fields() {
    using S = ContextRoleState;
    return std::tuple{
        record::field("context_id", &S::context_id),
        record::field("creator_did", &S::creator_did),
        record::field("ceiling", &S::ceiling),
        record::field("role_definitions", &S::role_definitions),
        record::field("assignments", &S::assignments),
        record::field("members", &S::members, field_codecs::sorted_set_codec{}),
        record::field("member_capabilities", &S::member_capabilities, field_codecs::sorted_set_map_codec{}),
        record::field("suspended_capabilities", &S::suspended_capabilities, field_codecs::sorted_set_map_codec{},
                      record::DEFAULT),
    };
  }
};

// The table's own system_assign_role, as a free function.
tl::expected<std::vector<UcanToken>, RoleError> system_assign_role(ContextRoleState& state, std::string_view member,
                                                                   std::string_view role, const clock::Clock& clock);

}  // namespace qor::protocol::context::roles
