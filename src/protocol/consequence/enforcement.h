#pragma once
// Applying a fired rule's action to the member it fired for. The member is
// always the one the rule was evaluated for; the DID inside a severity never
// chooses whom to act on. An action that cannot be applied is escalated to
// suspending every capability of the member, so a fired rule never leaves the
// member untouched.
#include <string>
#include <string_view>

#include "clock/clock.h"
#include "protocol/consequence/action.h"
#include "protocol/roles/state.h"

namespace qor::protocol::trust::consequence {

// The action label recorded for an escalation.
inline constexpr std::string_view ESCALATION_LABEL = "SuspendAll";

struct DispatchOutcome {
  bool applied = false;
  bool role_state_touched = false;
  bool operator==(const DispatchOutcome&) const = default;
};

// AssignRole assigns the role (applied when the assignment succeeds);
// SuspendCapability with a non-empty list adds to the member's suspensions;
// SuspendAccess suspends everything the member holds. An empty
// SuspendCapability does nothing; RevokeAccess and RemoveMember are not
// applied by automation (logged as an error).
DispatchOutcome dispatch_enforcement_action(context::roles::ContextRoleClassCView roles, std::string_view member,
                                            const ConsequenceAction& action, const clock::Clock& clock);

struct EnforcementOutcome {
  std::string action_type;  // the action's label
  bool applied = false;     // false: escalated to suspending everything
  bool role_state_touched = false;
  // The label the enforcement is recorded under: the action's own, or
  // ESCALATION_LABEL when it was escalated.
  std::string_view recorded_label() const { return applied ? std::string_view(action_type) : ESCALATION_LABEL; }
  bool operator==(const EnforcementOutcome&) const = default;
};

// dispatch_enforcement_action, escalating to suspending all of the member's
// capabilities (under ESCALATION_LABEL) when the action was not applied.
EnforcementOutcome enforce_consequence_action(context::roles::ContextRoleClassCView roles, std::string_view member,
                                              const ConsequenceAction& action, const clock::Clock& clock);

}  // namespace qor::protocol::trust::consequence
