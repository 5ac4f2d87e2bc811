#pragma once
// Value types of a context's parameters that records of the identity layer
// carry: the context mode and the memory scope.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qor::protocol::params {

enum class ContextMode : std::uint8_t { Encrypted = 0, Broadcast = 1 };

std::string_view to_name(ContextMode mode);

enum class MemoryScope : std::uint8_t { Ephemeral = 0, Summary = 1, Full = 2 };

inline constexpr std::string_view MEMORY_SCOPE_NAMES[] = {"Ephemeral", "Summary", "Full"};

std::string_view to_name(MemoryScope scope);
std::optional<MemoryScope> memory_scope_from_name(std::string_view name);

}  // namespace qor::protocol::params
