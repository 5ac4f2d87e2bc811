#pragma once
// Which actions touch an identity's own custody (its DID document, keys,
// services, relays). Tokens signed with the agent key never grant those.
#include <string_view>

namespace qor::protocol::trust::custody_violation {

enum class ActionCategory {
  CategoryA,  // identity custody: the active key alone may authorise it
  CategoryB,  // everything else
};

// Exact, case-sensitive match against the protected names.
ActionCategory classify_action(std::string_view action);

}  // namespace qor::protocol::trust::custody_violation
