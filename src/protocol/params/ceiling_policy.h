#pragma once
// What may change in a context after its creation: whether its capability
// ceiling may be replaced by governance (after a notification period), and
// whether the context may be promoted. Written as their names.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/params/enum_text.h"
#include "record/enums.h"

namespace qor::protocol::context::params {

enum class CeilingPolicy : std::uint8_t { Immutable = 0, Governed = 1 };

enum class PromotionPolicy : std::uint8_t { NoPromotion = 0, Promotable = 1 };

std::string_view to_name(CeilingPolicy policy);
std::string_view to_name(PromotionPolicy policy);
std::optional<CeilingPolicy> ceiling_policy_from_name(std::string_view name);
std::optional<PromotionPolicy> promotion_policy_from_name(std::string_view name);
std::string debug_text(CeilingPolicy policy);
std::string debug_text(PromotionPolicy policy);

}  // namespace qor::protocol::context::params

template <>
struct record::EnumNames<qor::protocol::context::params::CeilingPolicy> {
  using E = qor::protocol::context::params::CeilingPolicy;
  static constexpr std::string_view name = "CeilingPolicy";
  static constexpr std::array<std::pair<std::string_view, E>, 2> variants{
      {{"Immutable", E::Immutable}, {"Governed", E::Governed}}};
  static constexpr bool json_other_kind_is_syntax_error = true;
};

template <>
struct record::EnumNames<qor::protocol::context::params::PromotionPolicy> {
  using E = qor::protocol::context::params::PromotionPolicy;
  static constexpr std::string_view name = "PromotionPolicy";
  static constexpr std::array<std::pair<std::string_view, E>, 2> variants{
      {{"NoPromotion", E::NoPromotion}, {"Promotable", E::Promotable}}};
  static constexpr bool json_other_kind_is_syntax_error = true;
};
