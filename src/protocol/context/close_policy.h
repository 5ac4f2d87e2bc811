#pragma once
// What closing a context does when verification is still incomplete: go on,
// or extend the window by a number of seconds. Carried in a context's
// parameters (default Proceed); the close road decides how to apply it.
//
// Written by variant name: "Proceed", or a one-entry map from "ExtendWindow"
// to its record { duration_secs } (named: a map, positional: [secs]). Readers
// take the name (str or bin) or the index, bare or as the key of a one-entry
// map; ExtendWindow only with its record. In JSON: "Proceed",
// {"Proceed":null} or {"ExtendWindow":{"duration_secs":n}} / [n].
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

#include "record/record.h"

namespace qor::protocol::context::close {

struct Proceed : record::Unit {};

struct ExtendWindow {
  std::uint64_t duration_secs = 0;

  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "ExtendWindow";
  static constexpr auto fields() { return std::tuple{record::field("duration_secs", &ExtendWindow::duration_secs)}; }
  bool operator==(const ExtendWindow&) const = default;
};

struct IncompleteVerificationPolicy : std::variant<Proceed, ExtendWindow> {
  using variant::variant;
  bool operator==(const IncompleteVerificationPolicy& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};

}  // namespace qor::protocol::context::close

template <>
struct record::EnumNames<qor::protocol::context::close::IncompleteVerificationPolicy> {
  static constexpr std::string_view name = "IncompleteVerificationPolicy";
  static constexpr std::array<std::string_view, 2> names{"Proceed", "ExtendWindow"};
};
