#include "protocol/context_params/template_validation.h"

#include <functional>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "protocol/context_params/templates.h"

namespace {

using namespace context_params_test;
using qor::protocol::context::templates::template_params;
using qor::protocol::context::templates::TemplateError;
using qor::protocol::context::templates::validate_against_template;

std::string check(const ContextParams& p) {
  auto r = validate_against_template(p);
  return r ? "ok" : r.error().message();
}

EconomicPolicy charging(bool per_outlet_call, bool per_period) {
  EconomicPolicy e;
  e.payee = "did:dht:payee";
  if (per_outlet_call) e.cost_schedule.per_outlet_call = qor::protocol::economy::types::Amount(1);
  if (per_period) e.cost_schedule.per_period = qor::protocol::economy::types::SubscriptionCost{};
  return e;
}

TEST(TemplateValidation, FirstDisagreementWins) {
  using Change = std::function<void(ContextParams&)>;
  const Change none = [](ContextParams&) {};
  const struct {
    TemplateId id;
    Change change;
    std::string result;
  } cases[] = {
      {TemplateId::BilateralPersistent, none, "ok"},
      {TemplateId::GroupDiscussion, none, "ok"},
      {TemplateId::PublicBroadcast, none, "ok"},
      {TemplateId::GatedBroadcast, none, "ok"},
      {TemplateId::OutletInterfaceTemplate, none, "ok"},
      {TemplateId::HandleRegistry, none, "ok"},
      {TemplateId::BilateralEphemeral, none, "template BilateralEphemeral requires a TTL, but none was provided"},
      {TemplateId::BilateralEphemeral, [](ContextParams& p) { p.ttl = Duration{}; }, "ok"},
      {TemplateId::Coordination, none, "template Coordination requires a TTL, but none was provided"},
      {TemplateId::Coordination, [](ContextParams& p) { p.ttl = Duration{60, 0}; }, "ok"},
      {TemplateId::BilateralPersistent, [](ContextParams& p) { p.ttl = Duration{60, 0}; },
       "template BilateralPersistent forbids a TTL, but one was provided"},
      {TemplateId::GroupDiscussion, [](ContextParams& p) { p.ttl = Duration{60, 0}; }, "ok"},
      {TemplateId::PaidService, none, "template PaidService requires an economic_policy, but none was provided"},
      {TemplateId::PaidService, [](ContextParams& p) { p.economic_policy = charging(false, true); },
       "template PaidService requires per_outlet_call to be set in economic_policy.cost_schedule"},
      {TemplateId::PaidService, [](ContextParams& p) { p.economic_policy = charging(true, false); }, "ok"},
      {TemplateId::PaidBroadcast, none, "template PaidBroadcast requires an economic_policy, but none was provided"},
      {TemplateId::PaidBroadcast, [](ContextParams& p) { p.economic_policy = charging(true, false); },
       "template PaidBroadcast requires per_period to be set in economic_policy.cost_schedule"},
      {TemplateId::PaidBroadcast, [](ContextParams& p) { p.economic_policy = charging(false, true); }, "ok"},
      // Mode first, whatever else differs.
      {TemplateId::PublicBroadcast,
       [](ContextParams& p) {
         p.mode = ContextMode::Encrypted;
         p.ceiling.clear();
         p.discoverable = true;
       },
       "template mismatch for PublicBroadcast: mode -- expected Broadcast, got Encrypted"},
      {TemplateId::GroupDiscussion, [](ContextParams& p) { std::reverse(p.ceiling.begin(), p.ceiling.end()); }, "ok"},
      {TemplateId::GroupDiscussion, [](ContextParams& p) { p.ceiling[3] = cap::MemberInvite{}; },
       "template mismatch for GroupDiscussion: ceiling -- expected [member:ban, member:invite, messages:read, "
       "messages:write], got [member:invite, member:invite, messages:read, messages:write]"},
      {TemplateId::GroupDiscussion, [](ContextParams& p) { p.ceiling.pop_back(); },
       "template mismatch for GroupDiscussion: ceiling -- expected [member:ban, member:invite, messages:read, "
       "messages:write], got [member:invite, messages:read, messages:write]"},
      {TemplateId::BilateralPersistent, [](ContextParams& p) { p.ceiling_policy = CeilingPolicy::Governed; },
       "template mismatch for BilateralPersistent: ceiling_policy -- expected Immutable, got Governed"},
      {TemplateId::BilateralPersistent, [](ContextParams& p) { p.promotion_policy = PromotionPolicy::Promotable; },
       "template mismatch for BilateralPersistent: promotion_policy -- expected NoPromotion, got Promotable"},
      {TemplateId::PublicBroadcast, [](ContextParams& p) { p.memory_scope = MemoryScope::Summary; },
       "template mismatch for PublicBroadcast: memory_scope -- expected Full, got Summary"},
      {TemplateId::HandleRegistry,
       [](ContextParams& p) { p.governance = GovernanceModel::Majority{{qor::did::DID("did:dht:a")}}; },
       "template mismatch for HandleRegistry: governance -- expected SingleAdmin, got Majority { eligible_voters: "
       "[DID(\"did:dht:a\")] }"},
      {TemplateId::GroupDiscussion, [](ContextParams& p) { p.roles = {RoleDefinition{"r", {}}}; },
       "template mismatch for GroupDiscussion: roles -- expected [], got [RoleDefinition { name: \"r\", "
       "capabilities: {} }]"},
      {TemplateId::GatedBroadcast,
       [](ContextParams& p) { p.projection_policy->overrides.push_back({qor::did::DID("did:dht:x"), ProjectionRule::Public}); },
       "template mismatch for GatedBroadcast: projection_policy -- expected Some(ProjectionPolicy { default_rule: "
       "Gated, overrides: [] }), got Some(ProjectionPolicy { default_rule: Gated, overrides: [ProjectionOverride { "
       "did: DID(\"did:dht:x\"), rule: Public }] })"},
      {TemplateId::BilateralPersistent,
       [](ContextParams& p) { p.projection_policy = ProjectionPolicy{ProjectionRule::Public, {}}; },
       "template mismatch for BilateralPersistent: projection_policy -- expected None, got Some(ProjectionPolicy { "
       "default_rule: Public, overrides: [] })"},
      // Visibility before projection.
      {TemplateId::PublicBroadcast,
       [](ContextParams& p) {
         p.metadata_visibility.name = FieldVisibility::MemberOnly;
         p.projection_policy.reset();
       },
       "template mismatch for PublicBroadcast: metadata_visibility -- expected MetadataVisibilityPolicy { "
       "member_count: PreJoin, context_age: PreJoin, creator_identity: PreJoin, name: PreJoin, description: "
       "PreJoin, economic_policy: PreJoin, outlet_interface_count: PreJoin, child_context_info: PreJoin }, got "
       "MetadataVisibilityPolicy { member_count: PreJoin, context_age: PreJoin, creator_identity: PreJoin, name: "
       "MemberOnly, description: PreJoin, economic_policy: PreJoin, outlet_interface_count: PreJoin, "
       "child_context_info: PreJoin }"},
      {TemplateId::HandleRegistry, [](ContextParams& p) { p.discoverable = false; },
       "template mismatch for HandleRegistry: discoverable -- expected true, got false"},
      {TemplateId::BilateralPersistent, [](ContextParams& p) { p.discoverable = true; },
       "template mismatch for BilateralPersistent: discoverable -- expected false, got true"},
      // Fields a templated context may set freely.
      {TemplateId::OutletInterfaceTemplate,
       [](ContextParams& p) {
         const ContextParams f = full();
         p.ttl = f.ttl;
         p.economic_policy = f.economic_policy;
         p.max_chain_depth = f.max_chain_depth;
         p.max_nesting_depth = f.max_nesting_depth;
         p.session_cap = f.session_cap;
         p.counterparty_policy = f.counterparty_policy;
         p.participation_requirements = f.participation_requirements;
         p.capability_requirements = f.capability_requirements;
         p.incomplete_verification_policy = f.incomplete_verification_policy;
         p.min_protocol_version = f.min_protocol_version;
         p.migration_source = f.migration_source;
         p.consequence_rules = f.consequence_rules;
         p.consequence_config = f.consequence_config;
         p.sybil_policy = f.sybil_policy;
       },
       "ok"},
  };
  for (const auto& c : cases) {
    ContextParams p = template_params(c.id);
    c.change(p);
    const ContextParams before = p;
    EXPECT_EQ(check(p), c.result) << variant_name(c.id);
    EXPECT_EQ(p, before);
  }
}

TEST(TemplateValidation, OutletsAndRecordsWithoutTemplate) {
  ContextParams p = template_params(TemplateId::OutletInterfaceTemplate);
  p.outlets = full().outlets;
  const std::string message = check(p);
  EXPECT_EQ(message.rfind("template mismatch for OutletInterfaceTemplate: outlets -- expected [], got "
                          "[OutletRegistration { outlet_id: \"orders\", ",
                          0),
            0u)
      << message;

  // No template: nothing is compared, however far the record is from any.
  ContextParams free = full();
  free.template_id.reset();
  EXPECT_EQ(check(free), "ok");
}

TEST(TemplateError, Messages) {
  using E = TemplateError;
  EXPECT_EQ(E(E::ProjectionRequiresBroadcast{}).message(),
            "projection_policy is only valid for Broadcast contexts, but mode is Encrypted");
  // Templates are named by their variant names, never by their identifiers.
  EXPECT_EQ(E(E::TtlRequired{TemplateId::HandleRegistry}).message(),
            "template HandleRegistry requires a TTL, but none was provided");
  EXPECT_EQ(E(E::FieldMismatch{TemplateId::OutletInterfaceTemplate, "mode", "Encrypted", "Broadcast"}).message(),
            "template mismatch for OutletInterfaceTemplate: mode -- expected Encrypted, got Broadcast");
}

}  // namespace
