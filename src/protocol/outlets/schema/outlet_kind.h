#pragma once
// The two kinds of outlet: a query service or an action service. Every
// encoding writes the lower-case wire name; diagnostics use the display name.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "record/record.h"

namespace qor::protocol::context::outlets {

enum class OutletKind : std::uint8_t { Query, Action };

// "query" / "action"
constexpr std::string_view wire_name(OutletKind k) { return k == OutletKind::Query ? "query" : "action"; }
// "Query" / "Action"
constexpr std::string_view display_name(OutletKind k) { return k == OutletKind::Query ? "Query" : "Action"; }

}  // namespace qor::protocol::context::outlets

template <>
struct record::EnumNames<qor::protocol::context::outlets::OutletKind> {
  static constexpr std::string_view name = "OutletKind";
  static constexpr std::array<std::pair<std::string_view, qor::protocol::context::outlets::OutletKind>, 2> variants{
      {{"query", qor::protocol::context::outlets::OutletKind::Query},
       {"action", qor::protocol::context::outlets::OutletKind::Action}}};
};
