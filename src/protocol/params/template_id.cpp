#include "protocol/params/template_id.h"

namespace qor::protocol::context::params {

namespace {
constexpr std::array<std::string_view, TEMPLATE_COUNT> VARIANT_NAMES{
    "BilateralEphemeral", "BilateralPersistent",     "Coordination", "GroupDiscussion", "PublicBroadcast",
    "GatedBroadcast",     "OutletInterfaceTemplate", "PaidService",  "PaidBroadcast",   "HandleRegistry"};
}  // namespace

std::string_view to_name(TemplateId id) { return enum_text(id); }

std::optional<TemplateId> template_id_from_name(std::string_view name) {
  return enum_from_text<TemplateId>(name);
}

std::string_view variant_name(TemplateId id) { return VARIANT_NAMES[static_cast<std::size_t>(id)]; }

std::string debug_text(TemplateId id) { return std::string(variant_name(id)); }

}  // namespace qor::protocol::context::params
