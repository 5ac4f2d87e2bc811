#pragma once
// Whether a context is an MLS-encrypted group or a one-to-many broadcast, and
// how much of it is remembered. Both are fixed when a context is created.
//
// Written as their names (MessagePack str, JSON string). MessagePack readers
// also take the name as bin, the position as an unsigned integer, or a
// one-entry map from either to nil; JSON readers a string or a one-member
// object whose value is null.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/params/enum_text.h"
#include "record/enums.h"

namespace qor::protocol::context::params {

enum class ContextMode : std::uint8_t { Encrypted = 0, Broadcast = 1 };

enum class MemoryScope : std::uint8_t { Ephemeral = 0, Summary = 1, Full = 2 };

std::string_view to_name(ContextMode mode);
std::string_view to_name(MemoryScope scope);
std::optional<ContextMode> context_mode_from_name(std::string_view name);
std::optional<MemoryScope> memory_scope_from_name(std::string_view name);

// Diagnostic text: the variant name.
std::string debug_text(ContextMode mode);
std::string debug_text(MemoryScope scope);

}  // namespace qor::protocol::context::params

// Earlier spelling, kept for the records of the identity layer.
namespace qor::protocol {
namespace params = context::params;
}

template <>
struct record::EnumNames<qor::protocol::context::params::ContextMode> {
  using E = qor::protocol::context::params::ContextMode;
  static constexpr std::string_view name = "ContextMode";
  static constexpr std::array<std::pair<std::string_view, E>, 2> variants{
      {{"Encrypted", E::Encrypted}, {"Broadcast", E::Broadcast}}};
  static constexpr bool json_other_kind_is_syntax_error = true;
};

template <>
struct record::EnumNames<qor::protocol::context::params::MemoryScope> {
  using E = qor::protocol::context::params::MemoryScope;
  static constexpr std::string_view name = "MemoryScope";
  static constexpr std::array<std::pair<std::string_view, E>, 3> variants{
      {{"Ephemeral", E::Ephemeral}, {"Summary", E::Summary}, {"Full", E::Full}}};
  static constexpr bool json_other_kind_is_syntax_error = true;
};
