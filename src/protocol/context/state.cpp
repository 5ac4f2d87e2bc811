#include "protocol/context/state.h"

namespace qor::protocol::context {

std::string_view to_text(ContextState state) { return record::variant_name(state); }

std::optional<ContextState> context_state_from_text(std::string_view text) {
  for (const auto& [name, value] : record::EnumNames<ContextState>::variants) {
    if (name == text) return value;
  }
  return std::nullopt;
}

bool is_terminal(ContextState state) {
  return state == ContextState::Closed || state == ContextState::Expired || state == ContextState::Tombstoned;
}

bool transition_allowed(ContextState from, ContextState to) {
  using S = ContextState;
  switch (from) {
    case S::Creating: return to == S::Active;
    case S::Active: return to == S::Closing || to == S::Expired || to == S::MigratingOut || to == S::Poisoned;
    case S::Closing: return to == S::Closed;
    case S::MigratingOut: return to == S::Active || to == S::Tombstoned;
    case S::Poisoned: return to == S::Active;
    case S::Closed:
    case S::Expired:
    case S::Tombstoned: return false;
  }
  return false;
}

}  // namespace qor::protocol::context
