#include "protocol/trust/custody_violation.h"

#include <array>

namespace qor::protocol::trust::custody_violation {

ActionCategory classify_action(std::string_view action) {
  static constexpr std::array<std::string_view, 8> PROTECTED = {
      "service",      "identity",      "did_document",   "pre_rotation",
      "relay_config", "did_migration", "key_management", "verification_method",
  };
  switch (action.size()) {
    case 7: case 8: case 12: case 13: case 14: case 19: break;
    default: return ActionCategory::CategoryB;
  }
  for (auto name : PROTECTED)
    if (name == action) return ActionCategory::CategoryA;
  return ActionCategory::CategoryB;
}

}  // namespace qor::protocol::trust::custody_violation
