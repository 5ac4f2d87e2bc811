#pragma once
// Context mode and memory scope are written by variant name.
#include "protocol/params/context_mode.h"
#include "record/record.h"

template <>
struct record::EnumNames<qor::protocol::params::MemoryScope> {
  using E = qor::protocol::params::MemoryScope;
  static constexpr std::string_view name = "MemoryScope";
  static constexpr std::array<std::pair<std::string_view, E>, 3> variants{
      {{"Ephemeral", E::Ephemeral}, {"Summary", E::Summary}, {"Full", E::Full}}};
};

template <>
struct record::EnumNames<qor::protocol::params::ContextMode> {
  using E = qor::protocol::params::ContextMode;
  static constexpr std::string_view name = "ContextMode";
  static constexpr std::array<std::pair<std::string_view, E>, 2> variants{
      {{"Encrypted", E::Encrypted}, {"Broadcast", E::Broadcast}}};
};
