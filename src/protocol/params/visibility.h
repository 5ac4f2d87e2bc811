#pragma once
// Which descriptive metadata of a context may be seen before joining it
// (PreJoin) and which only by members (MemberOnly), item by item.
//
// All eight items are required in every encoded form; the policy given to
// records that leave it out is the default one, every item PreJoin.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "protocol/params/enum_text.h"
#include "record/record.h"

namespace qor::protocol::context::params {

enum class FieldVisibility : std::uint8_t { PreJoin = 0, MemberOnly = 1 };

std::string_view to_name(FieldVisibility v);
std::string debug_text(FieldVisibility v);

struct MetadataVisibilityPolicy {
  FieldVisibility member_count = FieldVisibility::PreJoin;
  FieldVisibility context_age = FieldVisibility::PreJoin;
  FieldVisibility creator_identity = FieldVisibility::PreJoin;
  FieldVisibility name = FieldVisibility::PreJoin;
  FieldVisibility description = FieldVisibility::PreJoin;
  FieldVisibility economic_policy = FieldVisibility::PreJoin;
  FieldVisibility outlet_interface_count = FieldVisibility::PreJoin;
  FieldVisibility child_context_info = FieldVisibility::PreJoin;

  bool operator==(const MetadataVisibilityPolicy&) const = default;

  static constexpr std::string_view record_name = "MetadataVisibilityPolicy";
  static constexpr auto fields() {
    using P = MetadataVisibilityPolicy;
    return std::tuple{record::field("member_count", &P::member_count),
                      record::field("context_age", &P::context_age),
                      record::field("creator_identity", &P::creator_identity),
                      record::field("name", &P::name),
                      record::field("description", &P::description),
                      record::field("economic_policy", &P::economic_policy),
                      record::field("outlet_interface_count", &P::outlet_interface_count),
                      record::field("child_context_info", &P::child_context_info)};
  }
};

// MetadataVisibilityPolicy { member_count: PreJoin, ..., child_context_info: MemberOnly }
std::string debug_text(const MetadataVisibilityPolicy& policy);

}  // namespace qor::protocol::context::params

template <>
struct record::EnumNames<qor::protocol::context::params::FieldVisibility> {
  using E = qor::protocol::context::params::FieldVisibility;
  static constexpr std::string_view name = "FieldVisibility";
  static constexpr std::array<std::pair<std::string_view, E>, 2> variants{
      {{"PreJoin", E::PreJoin}, {"MemberOnly", E::MemberOnly}}};
  static constexpr bool json_other_kind_is_syntax_error = true;
};
