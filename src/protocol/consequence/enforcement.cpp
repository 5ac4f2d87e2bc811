#include "protocol/consequence/enforcement.h"

#include "common/log.h"

namespace qor::protocol::trust::consequence {

namespace {

constexpr std::string_view LOG_TARGET = "qor_protocol::trust::consequence";

void suspend_everything(context::roles::ContextRoleClassCView& roles, std::string_view member) {
  auto held = roles.member_capabilities.find(member);
  if (held == roles.member_capabilities.end()) return;
  roles.suspended_capabilities[std::string(member)] = held->second;
}

}  // namespace

DispatchOutcome dispatch_enforcement_action(context::roles::ContextRoleClassCView roles, std::string_view member,
                                            const ConsequenceAction& action, const clock::Clock& clock) {
  if (const auto* assign = std::get_if<action::AssignRole>(&action)) {
    const bool assigned = roles.system_assign_role(member, assign->to_role, clock).has_value();
    return {assigned, true};
  }
  const auto& severity = std::get<action::Enforcement>(action).value;
  if (const auto* s = std::get_if<severity::SuspendCapability>(&severity)) {
    if (s->capabilities.empty()) return {};
    auto& suspended = roles.suspended_capabilities[std::string(member)];
    suspended.insert(s->capabilities.begin(), s->capabilities.end());
    return {true, true};
  }
  if (std::holds_alternative<severity::SuspendAccess>(severity)) {
    suspend_everything(roles, member);
    return {true, true};
  }
  // Revocation and removal are left to governance decisions; validation keeps
  // them out of rules, so reaching here means a rule slipped past it.
  log::error(LOG_TARGET,
             "RevokeAccess/RemoveMember reached consequence dispatch; this should have been rejected at validation time",
             {{"context_id", roles.context_id}, {"member", member}, {"severity", debug_text(severity)}});
  return {};
}

EnforcementOutcome enforce_consequence_action(context::roles::ContextRoleClassCView roles, std::string_view member,
                                              const ConsequenceAction& action, const clock::Clock& clock) {
  EnforcementOutcome out{std::string(action_label(action)), false, false};
  const auto dispatched = dispatch_enforcement_action(roles, member, action, clock);
  out.applied = dispatched.applied;
  out.role_state_touched = dispatched.role_state_touched;
  if (!out.applied) {
    log::warn(LOG_TARGET, "consequence enforcement failed — escalating to SuspendAll",
              {{"context_id", roles.context_id}, {"member", member}, {"action_type", out.action_type}});
    suspend_everything(roles, member);
    out.role_state_touched = true;
  }
  return out;
}

}  // namespace qor::protocol::trust::consequence
