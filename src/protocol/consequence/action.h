#pragma once
// What a consequence rule does to the member once it fires: enforce a
// severity, or assign a role.
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "protocol/consequence/severity.h"
#include "record/record.h"

namespace qor::protocol::trust::consequence {

namespace action {
struct Enforcement : record::Newtype<EnforcementSeverity, Enforcement> {};
struct AssignRole {
  std::string to_role;  // unbounded when read; rule validation bounds it
  bool operator==(const AssignRole&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "AssignRole";
  static constexpr auto fields() { return std::tuple{record::field("to_role", &AssignRole::to_role)}; }
};
}  // namespace action

struct ConsequenceAction : std::variant<action::Enforcement, action::AssignRole> {
  using variant::variant;
};

// "AssignRole", or the severity's label.
std::string_view action_label(const ConsequenceAction& action);

}  // namespace qor::protocol::trust::consequence

template <>
struct record::EnumNames<qor::protocol::trust::consequence::ConsequenceAction> {
  static constexpr std::string_view name = "ConsequenceAction";
  static constexpr std::array<std::string_view, 2> names{"Enforcement", "AssignRole"};
};
