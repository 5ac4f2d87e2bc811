#pragma once
// Names and positions of the value enumerations of a context's parameters,
// looked up in the same tables their encodings use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/enums.h"

namespace qor::protocol::context::params {

// The written text of a value.
template <record::UnitEnum E>
std::string_view enum_text(E value) {
  return record::Codec<E>::name_of(value);
}

// The value a text names, exactly as readers accept it (written texts and
// the further texts read); nothing is trimmed or folded.
template <record::UnitEnum E>
std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& [name, value] : record::EnumNames<E>::variants) {
    if (name == text) return value;
  }
  if constexpr (requires { record::EnumNames<E>::aliases; }) {
    for (const auto& [alias, index] : record::EnumNames<E>::aliases) {
      if (alias == text) return record::EnumNames<E>::variants[index].second;
    }
  }
  return std::nullopt;
}

// The value at a position of the declared order.
template <record::UnitEnum E>
std::optional<E> enum_from_index(std::uint64_t index) {
  if (index >= record::EnumNames<E>::variants.size()) return std::nullopt;
  return record::EnumNames<E>::variants[index].second;
}

}  // namespace qor::protocol::context::params
