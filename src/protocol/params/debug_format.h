#pragma once
// Pieces of the diagnostic text of parameter values: lists in square brackets
// separated by ", ", absent values as None and present ones as Some(...).
#include <optional>
#include <string>
#include <utility>

namespace qor::protocol::context::params {

template <class Range, class Show>
std::string debug_list(const Range& items, Show&& show) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += show(item);
  }
  return out + "]";
}

template <class T, class Show>
std::string debug_optional(const std::optional<T>& value, Show&& show) {
  return value ? "Some(" + show(*value) + ")" : std::string("None");
}

}  // namespace qor::protocol::context::params
