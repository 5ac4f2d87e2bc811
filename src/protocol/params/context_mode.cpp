#include "protocol/params/context_mode.h"

namespace qor::protocol::context::params {

std::string_view to_name(ContextMode mode) { return enum_text(mode); }
std::string_view to_name(MemoryScope scope) { return enum_text(scope); }

std::optional<ContextMode> context_mode_from_name(std::string_view name) {
  return enum_from_text<ContextMode>(name);
}
std::optional<MemoryScope> memory_scope_from_name(std::string_view name) {
  return enum_from_text<MemoryScope>(name);
}

std::string debug_text(ContextMode mode) { return std::string(to_name(mode)); }
std::string debug_text(MemoryScope scope) { return std::string(to_name(scope)); }

}  // namespace qor::protocol::context::params
