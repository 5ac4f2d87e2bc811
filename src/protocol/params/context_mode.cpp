#include "protocol/params/context_mode.h"

namespace qor::protocol::params {

std::string_view to_name(ContextMode mode) {
  return mode == ContextMode::Encrypted ? "Encrypted" : "Broadcast";
}

std::string_view to_name(MemoryScope scope) {
  return MEMORY_SCOPE_NAMES[static_cast<std::size_t>(scope)];
}

std::optional<MemoryScope> memory_scope_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(MEMORY_SCOPE_NAMES); ++i) {
    if (MEMORY_SCOPE_NAMES[i] == name) return static_cast<MemoryScope>(i);
  }
  return std::nullopt;
}

}  // namespace qor::protocol::params
