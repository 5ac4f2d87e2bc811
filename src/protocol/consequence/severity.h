#pragma once
// The enforcement a consequence rule applies to the member it fired for.
// Variant order is part of the stored form: readers accept the index in place
// of the name.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/roles/capability/capability.h"
#include "record/record.h"

namespace qor::protocol::trust::consequence {

using context::roles::Capability;

// Which side of access a revocation names.
enum class AccessScope { Read, Write, Both };

namespace severity {
struct SuspendCapability {
  std::vector<Capability> capabilities;  // kept in written order, duplicates included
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

std::string_view access_scope_name(AccessScope scope);

// The variant name: the written tag, and the action type recorded when the
// severity is enforced.
std::string_view severity_label(const EnforcementSeverity& severity);

// The variant with its fields, as log fields show it:
//   RevokeAccess { did: "did:x", access: Write }
std::string debug_text(const EnforcementSeverity& severity);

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
