#pragma once
// Which of the ten context templates a context was created from.
//
// The six mode templates travel under their variant names, the other four
// under "qor:template/..." identifiers; "qor:template/discovery-context" is an
// older identifier of the handle registry, read everywhere and never written.
// Diagnostic text is always the variant name.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/params/enum_text.h"
#include "record/enums.h"

namespace qor::protocol::context::params {

enum class TemplateId : std::uint8_t {
  BilateralEphemeral = 0,
  BilateralPersistent = 1,
  Coordination = 2,
  GroupDiscussion = 3,
  PublicBroadcast = 4,
  GatedBroadcast = 5,
  OutletInterfaceTemplate = 6,
  PaidService = 7,
  PaidBroadcast = 8,
  HandleRegistry = 9,
};

inline constexpr std::size_t TEMPLATE_COUNT = 10;

// The identifier written on the wire ("GroupDiscussion", "qor:template/paid-service").
std::string_view to_name(TemplateId id);
// The identifier read back: every written identifier and the older one.
std::optional<TemplateId> template_id_from_name(std::string_view name);
// The variant name ("OutletInterfaceTemplate"), the diagnostic text.
std::string_view variant_name(TemplateId id);
std::string debug_text(TemplateId id);

}  // namespace qor::protocol::context::params

template <>
struct record::EnumNames<qor::protocol::context::params::TemplateId> {
  using E = qor::protocol::context::params::TemplateId;
  static constexpr std::string_view name = "TemplateId";
  static constexpr std::array<std::pair<std::string_view, E>, 10> variants{{
      {"BilateralEphemeral", E::BilateralEphemeral},
      {"BilateralPersistent", E::BilateralPersistent},
      {"Coordination", E::Coordination},
      {"GroupDiscussion", E::GroupDiscussion},
      {"PublicBroadcast", E::PublicBroadcast},
      {"GatedBroadcast", E::GatedBroadcast},
      {"qor:template/outlet-interface", E::OutletInterfaceTemplate},
      {"qor:template/paid-service", E::PaidService},
      {"qor:template/paid-broadcast", E::PaidBroadcast},
      {"qor:template/handle-registry", E::HandleRegistry},
  }};
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 1> aliases{
      {{"qor:template/discovery-context", 9}}};
  // Error texts list the older identifier just before the one written.
  static constexpr std::array<std::string_view, 11> expected{
      "BilateralEphemeral",          "BilateralPersistent",       "Coordination",
      "GroupDiscussion",             "PublicBroadcast",           "GatedBroadcast",
      "qor:template/outlet-interface", "qor:template/paid-service", "qor:template/paid-broadcast",
      "qor:template/discovery-context", "qor:template/handle-registry"};
  static constexpr bool json_other_kind_is_syntax_error = true;
};
