#include "protocol/roles/role_error.h"

namespace qor::protocol::context::roles {

namespace {

struct Text {
  std::string operator()(const role_error::CapabilityOutsideCeiling& e) const {
    return "role \"" + e.role + "\" includes capability " + e.capability.to_string() + " which is outside the ceiling";
  }
  std::string operator()(const role_error::RoleNotFound& e) const { return "role \"" + e.role + "\" not found in context"; }
  std::string operator()(const role_error::AssignerLacksRoleAssign& e) const {
    return "assigner \"" + e.assigner + "\" does not have RoleAssign capability";
  }
  std::string operator()(const role_error::MemberNotInContext& e) const {
    return "member \"" + e.member + "\" is not in the context";
  }
  std::string operator()(const role_error::InvalidRoleName& e) const { return "invalid role name: " + e.reason; }
  std::string operator()(const role_error::Context& e) const { return "context error: " + e.error; }
  std::string operator()(const role_error::InvalidCeilingCategory& e) const {
    return CeilingEntryError{e.entry, e.reason}.to_string();
  }
};

}  // namespace

std::string RoleError::to_string() const { return std::visit(Text{}, static_cast<const variant&>(*this)); }

}  // namespace qor::protocol::context::roles
