#include "protocol/consequence/validation.h"

#include <gtest/gtest.h>

namespace qor::protocol::trust::consequence {
namespace {

namespace caps = context::roles::capability;

ConsequenceRule with_action(ConsequenceAction action, std::uint64_t threshold = 3) {
  return {trigger::WarningCount{}, std::move(action), threshold, {3600, 0}};
}
ConsequenceRule with_key(std::string key) {
  return {trigger::Custom{{std::move(key)}}, action::AssignRole{"muted"}, 1, {60, 0}};
}
ConsequenceRule suspending(std::vector<Capability> list) {
  return with_action(action::Enforcement{{severity::SuspendCapability{std::move(list)}}});
}
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ConsequenceValidation, RuleChecksInOrder) {
  std::vector<Capability> many;
  for (int i = 0; i < 33; ++i) many.push_back(caps::MessagesRead{});
  struct Case {
    const char* name;
    ConsequenceRule rule;
    std::string error;  // empty: passes
  } cases[] = {
      {"zero threshold before removal", with_action(action::Enforcement{{severity::RemoveMember{"d", "r"}}}, 0),
       "threshold must be > 0"},
      {"key of 256 bytes", with_key(repeat("k", 256)), ""},
      {"key of 257 bytes", with_key(repeat("k", 257)), "Custom trigger key exceeds max length 256 (got 257)"},
      {"key of 128 two-byte chars", with_key(repeat("é", 128)), ""},
      {"key of 129 two-byte chars", with_key(repeat("é", 129)), "Custom trigger key exceeds max length 256 (got 258)"},
      {"empty key", with_key(""), "Custom trigger key must not be empty"},
      {"key with U+0085", with_key("a\xc2\x85"),
       "Custom trigger key contains forbidden characters (control chars or HTML-special chars)"},
      {"key with a tab", with_key("a\tb"),
       "Custom trigger key contains forbidden characters (control chars or HTML-special chars)"},
      {"key with an apostrophe", with_key("it's"),
       "Custom trigger key contains forbidden characters (control chars or HTML-special chars)"},
      {"key not UTF-8", with_key("a\xff"),
       "Custom trigger key contains forbidden characters (control chars or HTML-special chars)"},
      {"empty role", with_action(action::AssignRole{""}), ""},
      {"role of 65 bytes", with_action(action::AssignRole{repeat("r", 65)}),
       "AssignRole.to_role exceeds max length 64 (got 65)"},
      {"role with markup", with_action(action::AssignRole{"<b>"}),
       "AssignRole.to_role contains forbidden characters (control chars or HTML-special chars)"},
      {"empty suspension", suspending({}), "SuspendCapability must list at least one capability"},
      {"duplicate", suspending({caps::MessagesRead{}, caps::MessagesRead{}}),
       "SuspendCapability contains duplicate capability MessagesRead at index 1"},
      {"duplicate custom", suspending({caps::Custom{{"x"}}, caps::MessagesWrite{}, caps::Custom{{"x"}}}),
       "SuspendCapability contains duplicate capability Custom(\"x\") at index 2"},
      {"33 entries counted first", suspending(many), "SuspendCapability has 33 capabilities, max is 32"},
      {"empty outlet id", suspending({caps::MessagesRead{}, caps::MessagesWrite{}, caps::OutletQuery{{""}}}),
       "SuspendCapability[2] OutletQuery has empty outlet_id"},
      {"empty call id", suspending({caps::OutletCall{{""}}}), "SuspendCapability[0] OutletCall has empty outlet_id"},
      {"empty custom name", suspending({caps::MessagesRead{}, caps::Custom{{""}}}),
       "SuspendCapability[1] Custom capability has empty name"},
      {"long custom name", suspending({caps::Custom{{repeat("c", 257)}}}),
       "SuspendCapability[0] Custom exceeds max length 256 (got 257)"},
      {"outlet id with quote", suspending({caps::OutletCall{{"a\"b"}}}),
       "SuspendCapability[0] OutletCall contains forbidden characters (control chars or HTML-special chars)"},
      {"same outlet, two kinds", suspending({caps::OutletQuery{{"o"}}, caps::OutletCall{{"o"}}}), ""},
      {"suspend access", with_action(action::Enforcement{{severity::SuspendAccess{}}}), ""},
      {"removal", with_action(action::Enforcement{{severity::RemoveMember{"did:x:a", "spam"}}}),
       "RemoveMember may not be referenced from a consequence rule; MLS ejection is governance-only"},
      {"removal without did", with_action(action::Enforcement{{severity::RemoveMember{"", std::nullopt}}}),
       "RemoveMember.did must not be empty"},
      {"removal with long reason", with_action(action::Enforcement{{severity::RemoveMember{"d", repeat("r", 300)}}}),
       "RemoveMember.reason exceeds max length 256 (got 300)"},
      {"revocation without did", with_action(action::Enforcement{{severity::RevokeAccess{"", AccessScope::Read}}}),
       "RevokeAccess.did must not be empty"},
      {"revocation", with_action(action::Enforcement{{severity::RevokeAccess{"d", AccessScope::Read}}}), ""},
  };
  for (const auto& c : cases) {
    auto r = c.rule.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
  EXPECT_EQ(with_action(action::AssignRole{"r"}, 0).validate().error().to_string(),
            "consequence rule validation failed: threshold must be > 0");
}

TEST(ConsequenceValidation, RevocationNeedsTheContextsPermission) {
  const auto revoke = with_action(action::Enforcement{{severity::RevokeAccess{"d", AccessScope::Both}}});
  const auto suspend = with_action(action::Enforcement{{severity::SuspendAccess{}}});
  const ConsequenceConfig off{false}, on{true};
  auto refused = revoke.validate_against_config(off);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "RevokeAccess severity is not eligible for automatic consequence dispatch in this context; set "
            "ContextParams.consequence_config.allow_automatic_access_revocation = true to permit RevokeAccess in "
            "consequence rules, or use a governance proposal for one-off enforcement");
  EXPECT_TRUE(revoke.validate_against_config(on));
  EXPECT_TRUE(suspend.validate_against_config(off));
  EXPECT_TRUE(suspend.validate_against_config(on));
  // The rule's own checks come first and are not lifted by the permission.
  EXPECT_EQ(with_action(action::Enforcement{{severity::RemoveMember{"d", std::nullopt}}})
                .validate_against_config(on)
                .error()
                .message,
            "RemoveMember may not be referenced from a consequence rule; MLS ejection is governance-only");
}

TEST(ConsequenceValidation, TriggerKindsAndLabels) {
  EXPECT_EQ(trigger_kind_str(trigger::MessageVelocity{}), "MessageVelocity");
  EXPECT_EQ(trigger_kind_str(trigger::OutletRateExceeded{}), "OutletRateExceeded");
  EXPECT_EQ(trigger_kind_str(trigger::WarningCount{}), "WarningCount");
  EXPECT_EQ(trigger_kind_str(trigger::Custom{{"spam"}}), "Custom:spam");
  EXPECT_EQ(action_label(action::AssignRole{"r"}), "AssignRole");
  EXPECT_EQ(action_label(action::Enforcement{{severity::RevokeAccess{"d", AccessScope::Read}}}), "RevokeAccess");
  EXPECT_EQ(debug_text(EnforcementSeverity(severity::SuspendCapability{{caps::MessagesRead{}, caps::OutletQuery{{"q"}}}})),
            "SuspendCapability { capabilities: [MessagesRead, OutletQuery(\"q\")] }");
  EXPECT_EQ(debug_text(EnforcementSeverity(severity::RevokeAccess{"did:x", AccessScope::Write})),
            "RevokeAccess { did: \"did:x\", access: Write }");
  EXPECT_EQ(debug_text(EnforcementSeverity(severity::RemoveMember{"d", std::nullopt})),
            "RemoveMember { did: \"d\", reason: None }");
  EXPECT_EQ(debug_text(EnforcementSeverity(severity::RemoveMember{"d", "a\"b"})),
            "RemoveMember { did: \"d\", reason: Some(\"a\\\"b\") }");
  EXPECT_EQ(debug_text(EnforcementSeverity(severity::SuspendAccess{})), "SuspendAccess");
}

}  // namespace
}  // namespace qor::protocol::trust::consequence
