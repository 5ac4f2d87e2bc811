#pragma once
// Which side of a cross-context saga committed: written "caller" or
// "target"; read from either name (str or bin), the ordinal 0 or 1, or a
// one-entry map from either to nil.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "record/record.h"

namespace qor::protocol::context::outlets::cross_context_saga {

enum class CommittedSide : std::uint8_t { Caller, Target };

}  // namespace qor::protocol::context::outlets::cross_context_saga

template <>
struct record::EnumNames<qor::protocol::context::outlets::cross_context_saga::CommittedSide> {
  using E = qor::protocol::context::outlets::cross_context_saga::CommittedSide;
  static constexpr std::string_view name = "CommittedSide";
  static constexpr std::array<std::pair<std::string_view, E>, 2> variants{
      {{"caller", E::Caller}, {"target", E::Target}}};
};
