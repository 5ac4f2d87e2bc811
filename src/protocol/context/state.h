#pragma once
// The life-cycle state of a context. The context handle holds the current
// state and moves it only along the allowed transitions; the context snapshot
// carries it by variant name (readers also take the index 0..7, bare or as a
// one-entry map to nil).
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "record/enums.h"

namespace qor::protocol::context {

enum class ContextState : std::uint8_t {
  Creating,
  Active,
  Closing,
  Closed,        // terminal
  Expired,       // terminal
  MigratingOut,
  Tombstoned,    // terminal
  Poisoned,      // the actor exceeded its respawn budget
};

// The variant name, which is also the display text ("MigratingOut").
std::string_view to_text(ContextState state);
std::optional<ContextState> context_state_from_text(std::string_view text);
inline std::ostream& operator<<(std::ostream& os, ContextState state) { return os << to_text(state); }

// Closed, Expired and Tombstoned: nothing leaves them, and a context id whose
// stored state is one of them is never created again.
bool is_terminal(ContextState state);

// Whether the handle may move from `from` to `to`. Moving to the same state
// is never allowed.
bool transition_allowed(ContextState from, ContextState to);

}  // namespace qor::protocol::context

template <>
struct record::EnumNames<qor::protocol::context::ContextState> {
  using E = qor::protocol::context::ContextState;
  static constexpr std::string_view name = "ContextState";
  static constexpr std::array<std::pair<std::string_view, E>, 8> variants{{{"Creating", E::Creating},
                                                                           {"Active", E::Active},
                                                                           {"Closing", E::Closing},
                                                                           {"Closed", E::Closed},
                                                                           {"Expired", E::Expired},
                                                                           {"MigratingOut", E::MigratingOut},
                                                                           {"Tombstoned", E::Tombstoned},
                                                                           {"Poisoned", E::Poisoned}}};
};
