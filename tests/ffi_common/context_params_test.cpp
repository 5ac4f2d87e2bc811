#include "ffi/common/context_params.h"

#include <gtest/gtest.h>

#include <functional>

#include "protocol/context_params/template_validation.h"
#include "protocol/context_params/templates.h"
#include "protocol/roles/ceiling.h"

namespace qor::ffi::common {
namespace {

namespace params = protocol::context::params;
namespace roles = protocol::context::roles;

CommonContextParams group() {
  CommonContextParams in;
  in.ceiling = {"messages:read", "messages:write", "member:invite"};
  return in;
}

TEST(BuildContextParams, GovernanceModelsNeedTheirParticipants) {
  struct Case {
    const char* name;
    std::function<void(CommonContextParams&)> set;
    std::optional<std::string> error_part;  // none: accepted
    std::size_t variant = 0;                // index of the model built
  };
  const std::vector<Case> cases{
      {"default", [](auto&) {}, std::nullopt, 0},
      {"single_admin", [](auto& p) { p.governance = "single_admin"; }, std::nullopt, 0},
      {"threshold without signers", [](auto& p) { p.governance = "threshold"; }, "needs at least one signer"},
      {"threshold with an empty list",
       [](auto& p) {
         p.governance = "multisig";
         p.signers = std::vector<std::string>{};
       },
       "needs at least one signer"},
      {"threshold above the signers",
       [](auto& p) {
         p.governance = "threshold";
         p.signers = std::vector<std::string>{"did:dht:a"};
         p.threshold = 2;
       },
       "must be between 1 and the number of signers (1)"},
      {"threshold of zero",
       [](auto& p) {
         p.governance = "threshold";
         p.signers = std::vector<std::string>{"did:dht:a"};
         p.threshold = 0;
       },
       "threshold 0"},
      {"threshold defaults to one",
       [](auto& p) {
         p.governance = "threshold";
         p.signers = std::vector<std::string>{"did:dht:a", "did:dht:b"};
       },
       std::nullopt, 1},
      {"majority without voters", [](auto& p) { p.governance = "majority"; }, "needs at least one eligible voter"},
      {"unanimity without voters",
       [](auto& p) {
         p.governance = "unanimity";
         p.eligible_voters = std::vector<std::string>{};
       },
       "needs at least one eligible voter"},
      {"token voting is majority",
       [](auto& p) {
         p.governance = "token_voting";
         p.eligible_voters = std::vector<std::string>{"did:dht:a"};
       },
       std::nullopt, 2},
      {"unanimity", [](auto& p) {
         p.governance = "unanimity";
         p.eligible_voters = std::vector<std::string>{"did:dht:a"};
       },
       std::nullopt, 3},
      {"case matters", [](auto& p) { p.governance = "Majority"; },
       "unsupported governance model: \"Majority\" — expected \"single_admin\", \"threshold\", \"majority\", or "
       "\"unanimity\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = group();
    c.set(in);
    auto r = build_context_params(in);
    if (c.error_part) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(*c.error_part), std::string::npos) << r.error();
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->governance.index(), c.variant);
  }
  auto in = group();
  in.governance = "threshold";
  in.signers = std::vector<std::string>{"did:dht:a", "did:dht:b"};
  auto r = build_context_params(in);
  ASSERT_TRUE(r);
  const auto& t = std::get<params::governance::Threshold>(r->governance);
  EXPECT_EQ(t.threshold, 1u);
  EXPECT_EQ(t.signers.size(), 2u);
}

TEST(BuildContextParams, TextsAndJsonAreCheckedInOrder) {
  struct Case {
    const char* name;
    std::function<void(CommonContextParams&)> set;
    std::string error_part;
  };
  const std::vector<Case> cases{
      {"unparsable ceiling entry", [](auto& p) { p.ceiling.push_back("outlet:invoke:x"); },
       "invalid capability \"outlet:invoke:x\" in ceiling"},
      {"unparsable role entry", [](auto& p) { p.roles = {{"helper", {"messages:read", "tool:register"}}}; },
       "invalid capability \"tool:register\" in role"},
      {"economic policy not JSON", [](auto& p) { p.economic_policy = "{"; }, "invalid economic_policy JSON: "},
      {"rules not JSON", [](auto& p) { p.consequence_rules = "["; }, "invalid consequence_rules JSON: "},
      {"config not JSON", [](auto& p) { p.consequence_config = "x"; }, "invalid consequence_config JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = group();
    c.set(in);
    auto r = build_context_params(in);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
  // Empty texts are absent, not errors; unknown words select defaults.
  auto in = group();
  in.economic_policy = "";
  in.consequence_config = "{}";
  in.mode = "BROADCAST";
  in.memory_scope = "everything";
  in.template_id = "Unknown";
  in.ceiling.push_back("messages:read");  // a list: repeats kept
  in.roles = {{"helper", {"messages:read", "messages:read"}}};  // a set
  in.outlets = {"alpha"};
  auto r = build_context_params(in);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->economic_policy);
  EXPECT_EQ(r->mode, params::ContextMode::Encrypted);
  EXPECT_EQ(r->memory_scope, params::MemoryScope::Ephemeral);
  EXPECT_FALSE(r->template_id);
  EXPECT_EQ(r->ceiling.size(), 4u);
  EXPECT_EQ(r->roles.at(0).capabilities.size(), 1u);
  ASSERT_EQ(r->outlets.size(), 1u);
  EXPECT_EQ(r->outlets[0].outlet_id, "alpha");
  EXPECT_EQ(r->outlets[0].name, "alpha");
  EXPECT_EQ(r->outlets[0].operator_did, "did:key:placeholder");
}

// A context built from a template's own description passes that template's
// check: the fields a description cannot carry come from the template.
TEST(BuildContextParams, TemplatesSupplyWhatTheDescriptionCannotSay) {
  CommonContextParams in;
  in.template_id = "GroupDiscussion";
  in.ceiling = {"messages:read", "messages:write", "member:invite", "member:ban"};
  in.promotion_policy = "promotable";
  in.memory_scope = "full";
  auto r = build_context_params(in);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->template_id, params::TemplateId::GroupDiscussion);
  EXPECT_EQ(r->metadata_visibility,
            protocol::context::templates::template_params(params::TemplateId::GroupDiscussion).metadata_visibility);
  EXPECT_TRUE(protocol::context::templates::validate_against_template(*r));

  in.promotion_policy = "no_promotion";
  auto mismatch = build_context_params(in);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().find("template mismatch for GroupDiscussion: promotion_policy"), std::string::npos)
      << mismatch.error();

  for (const char* a : {"HandleRegistry", "DiscoveryContext", "qor:template/discovery-context"}) {
    EXPECT_EQ(template_from_text(a), params::TemplateId::HandleRegistry) << a;
  }
  EXPECT_EQ(template_from_text("PaidService"), template_from_text("qor:template/paid-service"));
  EXPECT_FALSE(template_from_text("groupdiscussion"));
}

TEST(BuildContextParams, ACeilingWithoutMemberInviteIsAccepted) {
  // The creator of an encrypted context may invite whatever the ceiling
  // lists (the runtime grants it), so the record is built as given.
  auto in = group();
  in.ceiling = {"messages:read", "messages:write"};
  auto r = build_context_params(in);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->ceiling.size(), 2u);
  in.mode = "broadcast";
  EXPECT_TRUE(build_context_params(in));
  in = group();
  in.ceiling.clear();  // the default ceiling, member:invite included
  auto d = build_context_params(in);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(roles::CapabilityCeiling::make(std::span<const roles::Capability>(d->ceiling)), roles::default_ceiling());
  in.template_id = "GroupDiscussion";  // a template's own ceiling
  in.memory_scope = "full";
  in.promotion_policy = "promotable";
  auto t = build_context_params(in);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->ceiling, protocol::context::templates::template_params(params::TemplateId::GroupDiscussion).ceiling);
}

}  // namespace
}  // namespace qor::ffi::common
