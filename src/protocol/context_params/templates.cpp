#include "protocol/context_params/templates.h"

#include <algorithm>
#include <vector>

namespace qor::protocol::context::templates {

namespace {

using namespace params;
namespace cap = roles::capability;
using V = FieldVisibility;

// The four visibility patterns of the templates, in the field order
// member_count, context_age, creator_identity, name, description,
// economic_policy, outlet_interface_count, child_context_info.
MetadataVisibilityPolicy visibility(V member_count, V context_age, V creator_identity, V description,
                                    V economic_policy, V outlet_interface_count, V child_context_info) {
  MetadataVisibilityPolicy p;
  p.member_count = member_count;
  p.context_age = context_age;
  p.creator_identity = creator_identity;
  p.name = V::PreJoin;  // every template shows the name before joining
  p.description = description;
  p.economic_policy = economic_policy;
  p.outlet_interface_count = outlet_interface_count;
  p.child_context_info = child_context_info;
  return p;
}

// Private groups: only the name is shown before joining.
MetadataVisibilityPolicy pattern_a() {
  return visibility(V::MemberOnly, V::MemberOnly, V::MemberOnly, V::MemberOnly, V::MemberOnly, V::MemberOnly,
                    V::MemberOnly);
}
// Discussions: who and what, but not how old or how paid.
MetadataVisibilityPolicy pattern_b() {
  return visibility(V::PreJoin, V::MemberOnly, V::PreJoin, V::PreJoin, V::MemberOnly, V::MemberOnly, V::MemberOnly);
}
// Public: everything.
MetadataVisibilityPolicy pattern_c() { return MetadataVisibilityPolicy{}; }
// Paid and gated: everything but the member count.
MetadataVisibilityPolicy pattern_d() {
  return visibility(V::MemberOnly, V::PreJoin, V::PreJoin, V::PreJoin, V::PreJoin, V::PreJoin, V::PreJoin);
}

ProjectionPolicy projection(ProjectionRule rule) { return ProjectionPolicy{rule, {}}; }

}  // namespace

ContextParams template_params(TemplateId id) {
  // The nineteen fields every template sets alike are the record's defaults
  // (Immutable ceiling, no roles or outlets, no TTL, SingleAdmin, no economic
  // policy, Redacted counterparties, Proceed, ...).
  ContextParams p;
  p.template_id = id;
  p.mode = ContextMode::Encrypted;
  p.ceiling_policy = CeilingPolicy::Immutable;
  p.promotion_policy = PromotionPolicy::NoPromotion;
  p.memory_scope = MemoryScope::Full;
  p.governance = GovernanceModel::SingleAdmin{};
  const Capability read = cap::MessagesRead{}, write = cap::MessagesWrite{}, query_all = cap::OutletQueryAll{},
                   call_all = cap::OutletCallAll{}, outlet_register = cap::OutletRegister{},
                   invite = cap::MemberInvite{}, ban = cap::MemberBan{};
  switch (id) {
    case TemplateId::BilateralEphemeral:
      p.ceiling = {read, write, ban};
      p.memory_scope = MemoryScope::Ephemeral;
      p.metadata_visibility = pattern_a();
      break;
    case TemplateId::BilateralPersistent:
      p.ceiling = {read, write, ban};
      p.metadata_visibility = pattern_a();
      break;
    case TemplateId::Coordination:
      p.ceiling = {read, write, query_all, call_all, ban};
      p.memory_scope = MemoryScope::Summary;
      p.metadata_visibility = pattern_a();
      break;
    case TemplateId::GroupDiscussion:
      p.ceiling = {read, write, invite, ban};
      p.promotion_policy = PromotionPolicy::Promotable;
      p.metadata_visibility = pattern_b();
      break;
    case TemplateId::PublicBroadcast:
      p.mode = ContextMode::Broadcast;
      p.ceiling = {read, write, query_all, call_all, outlet_register};
      p.metadata_visibility = pattern_c();
      p.projection_policy = projection(ProjectionRule::Public);
      break;
    case TemplateId::GatedBroadcast:
      p.mode = ContextMode::Broadcast;
      p.ceiling = {read, write, query_all, call_all, outlet_register};
      p.metadata_visibility = pattern_d();
      p.projection_policy = projection(ProjectionRule::Gated);
      break;
    case TemplateId::OutletInterfaceTemplate:
      p.ceiling = {read, write, query_all, call_all, outlet_register, ban};
      p.metadata_visibility = pattern_c();
      break;
    case TemplateId::PaidService:
      p.ceiling = {read, write, query_all, call_all, outlet_register, ban};
      p.metadata_visibility = pattern_d();
      break;
    case TemplateId::PaidBroadcast:
      p.mode = ContextMode::Broadcast;
      p.ceiling = {read, write};
      p.metadata_visibility = pattern_d();
      p.projection_policy = projection(ProjectionRule::Gated);
      break;
    case TemplateId::HandleRegistry:
      p.ceiling = {read, write, query_all, call_all, ban};
      p.metadata_visibility = pattern_c();
      p.discoverable = true;
      break;
  }
  return p;
}

std::string format_capabilities(std::span<const Capability> capabilities) {
  std::vector<std::string> names;
  names.reserve(capabilities.size());
  for (const auto& c : capabilities) names.push_back(c.name());
  std::sort(names.begin(), names.end());  // std::string compares byte-wise
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out + "]";
}

}  // namespace qor::protocol::context::templates
