#pragma once
// The error of every role operation.
#include <ostream>
#include <string>
#include <variant>

#include "protocol/roles/capability/capability.h"
#include "protocol/roles/capability/ceiling_entry_error.h"

namespace qor::protocol::context::roles {

namespace role_error {
// role "{role}" includes capability {capability} which is outside the ceiling
struct CapabilityOutsideCeiling {
  std::string role;
  Capability capability;
  bool operator==(const CapabilityOutsideCeiling&) const = default;
};
// role "{role}" not found in context
struct RoleNotFound {
  std::string role;
  bool operator==(const RoleNotFound&) const = default;
};
// assigner "{assigner}" does not have RoleAssign capability
struct AssignerLacksRoleAssign {
  std::string assigner;
  bool operator==(const AssignerLacksRoleAssign&) const = default;
};
// member "{member}" is not in the context
struct MemberNotInContext {
  std::string member;
  bool operator==(const MemberNotInContext&) const = default;
};
// invalid role name: {reason}
struct InvalidRoleName {
  std::string reason;
  bool operator==(const InvalidRoleName&) const = default;
};
// context error: {error}. The context model's error sits above roles, so it
// is carried as its text.
struct Context {
  std::string error;
  bool operator==(const Context&) const = default;
};
// the text of the ceiling entry error it carries
struct InvalidCeilingCategory {
  std::string entry;
  std::string reason;
  bool operator==(const InvalidCeilingCategory&) const = default;
};
}  // namespace role_error

struct RoleError
    : std::variant<role_error::CapabilityOutsideCeiling, role_error::RoleNotFound, role_error::AssignerLacksRoleAssign,
                   role_error::MemberNotInContext, role_error::InvalidRoleName, role_error::Context,
                   role_error::InvalidCeilingCategory> {
  using variant::variant;

  static RoleError from(const CeilingEntryError& e) { return role_error::InvalidCeilingCategory{e.entry, e.reason}; }
  std::string to_string() const;
};

inline std::ostream& operator<<(std::ostream& os, const RoleError& e) { return os << e.to_string(); }

}  // namespace qor::protocol::context::roles
