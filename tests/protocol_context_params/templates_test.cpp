#include "protocol/context_params/templates.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace {

using namespace context_params_test;
using qor::protocol::context::templates::format_capabilities;
using qor::protocol::context::templates::template_params;
using V = FieldVisibility;

constexpr TemplateId ALL[] = {TemplateId::BilateralEphemeral, TemplateId::BilateralPersistent,
                              TemplateId::Coordination,       TemplateId::GroupDiscussion,
                              TemplateId::PublicBroadcast,    TemplateId::GatedBroadcast,
                              TemplateId::OutletInterfaceTemplate, TemplateId::PaidService,
                              TemplateId::PaidBroadcast,      TemplateId::HandleRegistry};

TEST(FormatCapabilities, SortedNamesDuplicatesKept) {
  using List = std::vector<Capability>;
  const struct {
    List caps;
    std::string text;
  } cases[] = {
      {{}, "[]"},
      {{cap::MessagesRead{}, cap::MessagesRead{}}, "[messages:read, messages:read]"},
      {{cap::MemberBan{}, cap::MessagesRead{}}, "[member:ban, messages:read]"},
      {{cap::MessagesRead{}, cap::MemberBan{}}, "[member:ban, messages:read]"},
      // A custom name bare, sorted by its text; a named outlet with its id.
      {{cap::OutletQueryAll{}, cap::Custom{{"app:x"}}, cap::OutletCall{{"b"}}, cap::MessagesWrite{}},
       "[app:x, messages:write, outlet:call:b, outlet:query:*]"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_capabilities(c.caps), c.text);
}

TEST(Templates, DefaultsOfEachTemplate) {
  const std::string pattern_a = "MetadataVisibilityPolicy { member_count: MemberOnly, context_age: MemberOnly, "
                                "creator_identity: MemberOnly, name: PreJoin, description: MemberOnly, "
                                "economic_policy: MemberOnly, outlet_interface_count: MemberOnly, "
                                "child_context_info: MemberOnly }";
  const std::string pattern_b = "MetadataVisibilityPolicy { member_count: PreJoin, context_age: MemberOnly, "
                                "creator_identity: PreJoin, name: PreJoin, description: PreJoin, "
                                "economic_policy: MemberOnly, outlet_interface_count: MemberOnly, "
                                "child_context_info: MemberOnly }";
  const std::string pattern_c = debug_text(MetadataVisibilityPolicy{});
  const std::string pattern_d = "MetadataVisibilityPolicy { member_count: MemberOnly, context_age: PreJoin, "
                                "creator_identity: PreJoin, name: PreJoin, description: PreJoin, "
                                "economic_policy: PreJoin, outlet_interface_count: PreJoin, "
                                "child_context_info: PreJoin }";
  const std::string bilateral = "[member:ban, messages:read, messages:write]";
  const std::string coordination = "[member:ban, messages:read, messages:write, outlet:call:*, outlet:query:*]";
  const std::string broadcast = "[messages:read, messages:write, outlet:call:*, outlet:query:*, outlet:register]";
  const std::string outlets =
      "[member:ban, messages:read, messages:write, outlet:call:*, outlet:query:*, outlet:register]";
  const struct {
    TemplateId id;
    ContextMode mode;
    std::string ceiling;
    PromotionPolicy promotion;
    MemoryScope scope;
    const std::string& visibility;
    std::string projection;
    bool discoverable;
  } rows[] = {
      {TemplateId::BilateralEphemeral, ContextMode::Encrypted, bilateral, PromotionPolicy::NoPromotion,
       MemoryScope::Ephemeral, pattern_a, "None", false},
      {TemplateId::BilateralPersistent, ContextMode::Encrypted, bilateral, PromotionPolicy::NoPromotion,
       MemoryScope::Full, pattern_a, "None", false},
      {TemplateId::Coordination, ContextMode::Encrypted, coordination, PromotionPolicy::NoPromotion,
       MemoryScope::Summary, pattern_a, "None", false},
      {TemplateId::GroupDiscussion, ContextMode::Encrypted, "[member:ban, member:invite, messages:read, messages:write]",
       PromotionPolicy::Promotable, MemoryScope::Full, pattern_b, "None", false},
      {TemplateId::PublicBroadcast, ContextMode::Broadcast, broadcast, PromotionPolicy::NoPromotion, MemoryScope::Full,
       pattern_c, "Some(ProjectionPolicy { default_rule: Public, overrides: [] })", false},
      {TemplateId::GatedBroadcast, ContextMode::Broadcast, broadcast, PromotionPolicy::NoPromotion, MemoryScope::Full,
       pattern_d, "Some(ProjectionPolicy { default_rule: Gated, overrides: [] })", false},
      {TemplateId::OutletInterfaceTemplate, ContextMode::Encrypted, outlets, PromotionPolicy::NoPromotion,
       MemoryScope::Full, pattern_c, "None", false},
      {TemplateId::PaidService, ContextMode::Encrypted, outlets, PromotionPolicy::NoPromotion, MemoryScope::Full,
       pattern_d, "None", false},
      {TemplateId::PaidBroadcast, ContextMode::Broadcast, "[messages:read, messages:write]",
       PromotionPolicy::NoPromotion, MemoryScope::Full, pattern_d,
       "Some(ProjectionPolicy { default_rule: Gated, overrides: [] })", false},
      {TemplateId::HandleRegistry, ContextMode::Encrypted, coordination, PromotionPolicy::NoPromotion,
       MemoryScope::Full, pattern_c, "None", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(variant_name(row.id));
    ContextParams p = template_params(row.id);
    EXPECT_EQ(p.template_id, row.id);
    EXPECT_EQ(p.mode, row.mode);
    EXPECT_EQ(format_capabilities(p.ceiling), row.ceiling);
    EXPECT_EQ(p.promotion_policy, row.promotion);
    EXPECT_EQ(p.memory_scope, row.scope);
    EXPECT_EQ(debug_text(p.metadata_visibility), row.visibility);
    EXPECT_EQ(debug_text(p.projection_policy), row.projection);
    EXPECT_EQ(p.discoverable, row.discoverable);
    // The nineteen other fields are the same in every template: the defaults.
    p.mode = ContextMode::Encrypted;
    p.ceiling.clear();
    p.promotion_policy = PromotionPolicy::NoPromotion;
    p.memory_scope = MemoryScope::Full;
    p.metadata_visibility = {};
    p.projection_policy.reset();
    p.discoverable = false;
    p.template_id.reset();
    EXPECT_EQ(p, bare());
  }
  // Each call gives a record of its own.
  ContextParams a = template_params(TemplateId::GroupDiscussion);
  a.ceiling.clear();
  EXPECT_EQ(template_params(TemplateId::GroupDiscussion).ceiling.size(), 4u);
}

}  // namespace
