#pragma once
// Consequence rules of a context: when the events matching a rule's trigger
// reach its threshold within its window, its action is applied to the member.
// Rules travel inside context parameters (MessagePack) and reach the Python
// side and trust aggregation as JSON.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/roles/capability.h"
#include "record/record.h"

namespace qor::protocol::trust::consequence {

using context::roles::Capability;

// Which side of access a revocation names.
enum class AccessScope { Read, Write, Both };

namespace severity {
struct SuspendCapability {
  std::vector<Capability> capabilities;
  bool operator==(const SuspendCapability&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "SuspendCapability";
  static constexpr auto fields() { return std::tuple{record::field("capabilities", &SuspendCapability::capabilities)}; }
};
struct SuspendAccess : record::Unit {};
struct RevokeAccess {
  std::string did;
  AccessScope access = AccessScope::Both;
  bool operator==(const RevokeAccess&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "RevokeAccess";
  static constexpr auto fields() {
    return std::tuple{record::field("did", &RevokeAccess::did), record::field("access", &RevokeAccess::access)};
  }
};
struct RemoveMember {
  std::string did;
  std::optional<std::string> reason;  // absent differs from empty
  bool operator==(const RemoveMember&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "RemoveMember";
  static constexpr auto fields() {
    return std::tuple{record::field("did", &RemoveMember::did), record::field("reason", &RemoveMember::reason)};
  }
};
}  // namespace severity

struct EnforcementSeverity : std::variant<severity::SuspendCapability, severity::SuspendAccess, severity::RevokeAccess,
                                          severity::RemoveMember> {
  using variant::variant;
};

namespace action {
struct Enforcement : record::Newtype<EnforcementSeverity, Enforcement> {};
struct AssignRole {
  std::string to_role;
  bool operator==(const AssignRole&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "AssignRole";
  static constexpr auto fields() { return std::tuple{record::field("to_role", &AssignRole::to_role)}; }
};
}  // namespace action

struct ConsequenceAction : std::variant<action::Enforcement, action::AssignRole> {
  using variant::variant;
};

namespace trigger {
struct MessageVelocity : record::Unit {};
struct OutletRateExceeded : record::Unit {};
struct WarningCount : record::Unit {};
struct Custom : record::Newtype<std::string, Custom> {};  // subject prefix
}  // namespace trigger

struct ConsequenceTrigger
    : std::variant<trigger::MessageVelocity, trigger::OutletRateExceeded, trigger::WarningCount, trigger::Custom> {
  using variant::variant;
};

// A rule's look-back window. Unlike other records it refuses keys other than
// "secs" and "nanos"; nanoseconds of a second or more carry into the seconds.
struct Window {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  bool operator==(const Window&) const = default;
};

struct ConsequenceRule {
  ConsequenceTrigger trigger;
  ConsequenceAction action;
  std::uint64_t threshold = 0;  // at least 1 to pass validation
  Window window;
  bool operator==(const ConsequenceRule&) const = default;

  static constexpr std::string_view record_name = "ConsequenceRule";
  static constexpr auto fields() {
    return std::tuple{record::field("trigger", &ConsequenceRule::trigger),
                      record::field("action", &ConsequenceRule::action),
                      record::field("threshold", &ConsequenceRule::threshold),
                      record::field("window", &ConsequenceRule::window)};
  }
};

// A JSON array of rules, the whole text.
tl::expected<std::vector<ConsequenceRule>, std::string> rules_from_json(std::string_view text);
// Plain JSON of a rule list: compact, members in declared order.
std::string rules_to_json(const std::vector<ConsequenceRule>& rules);

}  // namespace qor::protocol::trust::consequence

template <>
struct record::EnumNames<qor::protocol::trust::consequence::AccessScope> {
  using A = qor::protocol::trust::consequence::AccessScope;
  static constexpr std::string_view name = "AccessScope";
  static constexpr std::array<std::pair<std::string_view, A>, 3> variants{
      {{"Read", A::Read}, {"Write", A::Write}, {"Both", A::Both}}};
};
template <>
struct record::EnumNames<qor::protocol::trust::consequence::EnforcementSeverity> {
  static constexpr std::string_view name = "EnforcementSeverity";
  static constexpr std::array<std::string_view, 4> names{"SuspendCapability", "SuspendAccess", "RevokeAccess",
                                                        "RemoveMember"};
};
template <>
struct record::EnumNames<qor::protocol::trust::consequence::ConsequenceAction> {
  static constexpr std::string_view name = "ConsequenceAction";
  static constexpr std::array<std::string_view, 2> names{"Enforcement", "AssignRole"};
};
template <>
struct record::EnumNames<qor::protocol::trust::consequence::ConsequenceTrigger> {
  static constexpr std::string_view name = "ConsequenceTrigger";
  static constexpr std::array<std::string_view, 4> names{"MessageVelocity", "OutletRateExceeded", "WarningCount",
                                                        "Custom"};
};

namespace record {

template <>
struct Codec<qor::protocol::trust::consequence::Window> {
  static void write(msgpack::Writer& w, const qor::protocol::trust::consequence::Window& v, const WriteOptions& o);
  static Status read(msgpack::Reader& r, qor::protocol::trust::consequence::Window& out);
  static Json to_json(const qor::protocol::trust::consequence::Window& v);
  static Status read_json(jsonio::Reader& r, qor::protocol::trust::consequence::Window& out);
};

}  // namespace record
