#include "protocol/consequence/action.h"

namespace qor::protocol::trust::consequence {

std::string_view action_label(const ConsequenceAction& action) {
  if (const auto* e = std::get_if<action::Enforcement>(&action)) return severity_label(e->value);
  return "AssignRole";
}

}  // namespace qor::protocol::trust::consequence
