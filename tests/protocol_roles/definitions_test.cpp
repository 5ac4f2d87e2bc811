#include "protocol/roles/definitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace roles = qor::protocol::context::roles;
namespace cap = roles::capability;
using roles::Capability;
using roles::CapabilityCeiling;
using roles::CapabilitySet;
using roles::RoleDefinition;

namespace {

TEST(BuiltinRoles, UnderTheDefaultCeilingEachGetsItsWholeCandidateList) {
  auto c = roles::default_ceiling();
  auto four = roles::builtin_roles(c);
  auto two = roles::builtin_broadcast_roles(c);
  ASSERT_EQ(four.size(), 4u);
  ASSERT_EQ(two.size(), 2u);
  const std::vector<std::pair<std::string, std::size_t>> expect{
      {"admin", 11}, {"moderator", 6}, {"member", 4}, {"observer", 1}, {"author", 4}, {"subscriber", 1}};
  std::vector<RoleDefinition> all = four;
  all.insert(all.end(), two.begin(), two.end());
  for (std::size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(all[i].name, expect[i].first);
    EXPECT_EQ(all[i].capabilities.size(), expect[i].second) << all[i].name;
  }
  EXPECT_EQ(roles::builtin_moderator(c).capabilities,
            (CapabilitySet{cap::MessagesRead{}, cap::MessagesWrite{}, cap::OutletQueryAll{}, cap::OutletCallAll{},
                           cap::MemberRemove{}, cap::GovernancePropose{}}));
  EXPECT_EQ(roles::builtin_author(c).capabilities, roles::builtin_member(c).capabilities);
  EXPECT_EQ(roles::builtin_subscriber(c).capabilities, (CapabilitySet{cap::MessagesRead{}}));
}

TEST(BuiltinRoles, FollowTheCeiling) {
  for (const auto& r : roles::builtin_roles(CapabilityCeiling{})) EXPECT_TRUE(r.capabilities.empty()) << r.name;
  for (const auto& r : roles::builtin_broadcast_roles(CapabilityCeiling{})) EXPECT_TRUE(r.capabilities.empty());

  // A named outlet, a custom and no messages:write: only admin gets the first two.
  auto c = CapabilityCeiling::make({cap::OutletCall{{"billing"}}, cap::Custom{{"invoices:read"}}, cap::MessagesRead{},
                                    cap::OutletQueryAll{}});
  EXPECT_EQ(roles::builtin_admin(c).capabilities, c.capabilities);
  EXPECT_EQ(roles::builtin_member(c).capabilities, (CapabilitySet{cap::MessagesRead{}, cap::OutletQueryAll{}}));
  EXPECT_EQ(roles::builtin_author(c).capabilities, roles::builtin_member(c).capabilities);
  EXPECT_EQ(roles::builtin_moderator(c).capabilities, (CapabilitySet{cap::MessagesRead{}, cap::OutletQueryAll{}}));
}

TEST(RoleName, Rules) {
  const std::string ok64(64, 'a');
  const std::string long65(65, 'a');
  for (std::string name : {"a", "team7", "sales-leads", "x_y", ok64.c_str()}) {
    EXPECT_TRUE(roles::validate_role_name(name)) << name;
  }
  const std::vector<std::pair<std::string, std::string>> refused{
      {"", "role name must not be empty"},
      {long65, "role name exceeds maximum length of 64 bytes (got 65 bytes)"},
      {"-" + std::string(69, 'A'), "role name exceeds maximum length of 64 bytes (got 70 bytes)"},
      {"admin", "'admin' is a reserved built-in role name"},
      {"subscriber", "'subscriber' is a reserved built-in role name"},
      {"_admin", "'_admin' must not start with a hyphen or underscore"},
      {"-", "'-' must not start with a hyphen or underscore"},
      {"-ops", "'-ops' must not start with a hyphen or underscore"},
      {"ops_", "'ops_' must not end with a hyphen or underscore"},
      {"Admin",
       "'Admin' contains invalid character 'A' (only lowercase ASCII letters, digits, hyphens, and underscores "
       "allowed)"},
      {"two words",
       "'two words' contains invalid character ' ' (only lowercase ASCII letters, digits, hyphens, and underscores "
       "allowed)"},
      {"caf\xC3\xA9",
       "'caf\xC3\xA9' contains invalid character '\xC3\xA9' (only lowercase ASCII letters, digits, hyphens, and "
       "underscores allowed)"},
  };
  for (const auto& [name, reason] : refused) {
    auto r = roles::validate_role_name(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), roles::RoleError(roles::role_error::InvalidRoleName{reason}));
    EXPECT_EQ(r.error().to_string(), "invalid role name: " + reason);
  }
}

TEST(RoleDefinitionCheck, OutletWildcardsAndCustoms) {
  auto queries = CapabilityCeiling::make({cap::OutletQueryAll{}});
  auto one_query = CapabilityCeiling::make({cap::OutletQuery{{"a"}}});
  EXPECT_TRUE(roles::validate_role_definition({"r", {cap::OutletQuery{{"a"}}}}, queries));
  EXPECT_TRUE(roles::validate_role_definition({"r", {}}, CapabilityCeiling{}));
  auto r = roles::validate_role_definition({"r", {cap::OutletQueryAll{}}}, one_query);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "role \"r\" includes capability outlet:query:* which is outside the ceiling");
  EXPECT_FALSE(roles::validate_role_definition({"r", {cap::OutletCall{{"a"}}}}, queries));
  r = roles::validate_role_definition({"ops", {cap::Custom{{"x:y"}}}}, queries);
  EXPECT_EQ(r.error().to_string(), "role \"ops\" includes capability custom:x:y which is outside the ceiling");
}

TEST(RoleErrors, Texts) {
  namespace e = roles::role_error;
  EXPECT_EQ(roles::RoleError(e::RoleNotFound{"ops"}).to_string(), "role \"ops\" not found in context");
  EXPECT_EQ(roles::RoleError(e::AssignerLacksRoleAssign{"did:dht:x"}).to_string(),
            "assigner \"did:dht:x\" does not have RoleAssign capability");
  EXPECT_EQ(roles::RoleError(e::MemberNotInContext{"did:dht:y"}).to_string(),
            "member \"did:dht:y\" is not in the context");
  EXPECT_EQ(roles::RoleError(e::Context{"context is closed"}).to_string(),
            "context error: context is closed");
  EXPECT_EQ(roles::RoleError(e::InvalidCeilingCategory{"a b", "contains whitespace"}).to_string(),
            "InvalidCeilingCategory: ceiling entry \"a b\" is malformed (contains whitespace)");
}

TEST(RoleParsing, CustomRolesAndDeclarations) {
  using Pair = std::pair<std::string, std::vector<std::string>>;
  std::vector<Pair> given{{"ops", {"messages:read", "messages:read", "outlet_call:billing"}}, {"empty", {}}};
  auto parsed = roles::parse_custom_roles(given);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0], (RoleDefinition{"ops", {cap::MessagesRead{}, cap::OutletCall{{"billing"}}}}));
  EXPECT_TRUE((*parsed)[1].capabilities.empty());

  std::vector<Pair> bad{{"ok", {"messages:read"}}, {"Bad Name", {"tool:register"}}, {"later", {"outlet:call:"}}};
  auto refused = roles::parse_custom_roles(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid capability \"tool:register\" in role \"Bad Name\" (fails parser) (use \"outlet:call:*\" "
            "for actions, \"outlet:query:*\" for reads)");

  std::vector<std::string> declared{"messages:read", "messages:read"};
  EXPECT_EQ(roles::parse_role_capabilities(declared)->size(), 2u);
  std::vector<std::string> undeclarable{"messages:read", "outlet:invoke:x"};
  EXPECT_EQ(roles::parse_role_capabilities(undeclarable).error(),
            "invalid capability \"outlet:invoke:x\" in role (fails parser) (use \"outlet:call:*\" for "
            "actions, \"outlet:query:*\" for reads)");
}

}  // namespace
