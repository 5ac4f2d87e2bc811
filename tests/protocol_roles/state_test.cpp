#include "protocol/roles/state.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace roles = qor::protocol::context::roles;
namespace cap = roles::capability;
namespace err = roles::role_error;
using roles::Capability;
using roles::CapabilityCeiling;
using roles::CapabilitySet;
using roles::ContextRoleState;
using roles::RoleDefinition;
using roles::RoleError;

namespace {

const std::string CTX = "ctx-1";
const std::string CREATOR_STATE = "did:dht:creator";
const std::string BOB_STATE = "did:dht:bob";

class RoleState : public ::testing::Test {
 protected:
  qor::clock::ManualClock clock{1'700'000'000'000};

  ContextRoleState fresh(CapabilityCeiling ceiling = roles::default_ceiling(), std::vector<RoleDefinition> custom = {}) {
    auto s = ContextRoleState::make(CTX, CREATOR_STATE, std::move(ceiling), std::move(custom), clock);
    EXPECT_TRUE(s) << s.error();
    return s ? std::move(*s) : ContextRoleState{};
  }
  ContextRoleState with_bob() {
    auto s = fresh();
    s.members.insert(BOB_STATE);
    return s;
  }
};

std::set<std::string> nonces(const std::vector<roles::UcanToken>& tokens) {
  std::set<std::string> out;
  for (const auto& t : tokens) out.insert(t.nnc);
  return out;
}

TEST_F(RoleState, NewTableHoldsTheBuiltInsAndTheCreatorAsAdmin) {
  auto s = fresh();
  EXPECT_EQ(s.context_id, CTX);
  EXPECT_EQ(s.creator_did, CREATOR_STATE);
  EXPECT_EQ(s.ceiling, roles::default_ceiling());
  std::set<std::string> names;
  for (const auto& [k, def] : s.role_definitions) {
    EXPECT_EQ(k, def.name);
    names.insert(k);
  }
  EXPECT_EQ(names, (std::set<std::string>{"admin", "moderator", "member", "observer", "author", "subscriber"}));
  EXPECT_EQ(s.members, (roles::TextSet{CREATOR_STATE}));
  ASSERT_EQ(s.assignments.size(), 1u);
  const auto& a = s.assignments.at(CREATOR_STATE);
  EXPECT_EQ(a.member_did, CREATOR_STATE);
  EXPECT_EQ(a.role_name, "admin");
  EXPECT_EQ(a.tokens.size(), 11u);
  EXPECT_EQ(nonces(a.tokens).size(), 11u);  // one millisecond, still all different
  for (const auto& n : nonces(a.tokens)) EXPECT_TRUE(std::regex_match(n, std::regex("1700000000000-[0-9a-f]{32}"))) << n;
  std::set<std::string> withs;
  for (const auto& t : a.tokens) {
    EXPECT_EQ(t.iss, CREATOR_STATE);
    EXPECT_EQ(t.aud, CREATOR_STATE);
    ASSERT_EQ(t.att.size(), 1u);
    withs.insert(t.att[0].with + " " + t.att[0].can);
  }
  EXPECT_TRUE(withs.contains("qor:ctx:ctx-1/messages:read read"));
  EXPECT_TRUE(withs.contains("qor:ctx:ctx-1/outlet_call:* *"));
  EXPECT_EQ(s.member_capabilities.at(CREATOR_STATE), roles::default_ceiling().capabilities);
  EXPECT_TRUE(s.suspended_capabilities.empty());
}

TEST_F(RoleState, EmptyCeilingGivesAnAdminWithoutGrants) {
  auto s = fresh(CapabilityCeiling{});
  EXPECT_TRUE(s.assignments.at(CREATOR_STATE).tokens.empty());
  EXPECT_TRUE(s.member_capabilities.at(CREATOR_STATE).empty());
}

TEST_F(RoleState, CreationChecksInOrder) {
  auto bad_ceiling = CapabilityCeiling::make({cap::MessagesRead{}, cap::Custom{{"nocolon"}}});
  struct Case {
    CapabilityCeiling ceiling;
    std::vector<RoleDefinition> custom;
    RoleError expect;
  };
  const std::vector<Case> table{
      // the ceiling error comes before the invalid role
      {bad_ceiling, {{"Bad", {}}}, err::InvalidCeilingCategory{"nocolon", std::string(
          "single-token custom (no colon); a custom capability must be resource:action and is never silently "
          "widened to a wildcard")}},
      {roles::default_ceiling(), {{"member", {}}}, err::InvalidRoleName{"'member' is a reserved built-in role name"}},
      {roles::default_ceiling(), {{"first-", {}}, {"Second", {}}},
       err::InvalidRoleName{"'first-' must not end with a hyphen or underscore"}},
      {roles::default_ceiling(), {{"ops", {cap::MemberBan{}}}}, err::CapabilityOutsideCeiling{"ops", cap::MemberBan{}}},
  };
  for (const auto& row : table) {
    auto s = ContextRoleState::make(CTX, CREATOR_STATE, row.ceiling, row.custom, clock);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), row.expect) << s.error();
  }
  for (std::string reserved : {"admin", "moderator", "member", "observer", "author", "subscriber"}) {
    EXPECT_FALSE(ContextRoleState::make(CTX, CREATOR_STATE, roles::default_ceiling(), {{reserved, {}}}, clock));
  }
}

TEST_F(RoleState, CustomRolesJoinTheBuiltIns) {
  auto s = fresh(roles::default_ceiling(),
                 {{"billing", {cap::OutletCall{{"billing"}}}}, {"ops", {}}, {"ops", {cap::MessagesRead{}}}});
  EXPECT_EQ(s.role_definitions.size(), 8u);
  EXPECT_EQ(s.role_definitions.at("ops").capabilities, (CapabilitySet{cap::MessagesRead{}}));  // the later one
}

TEST_F(RoleState, ContextIdGoesIntoGrantsUnchanged) {
  auto s = ContextRoleState::make("a/b:c", CREATOR_STATE, CapabilityCeiling::make({cap::Custom{{"ping:pong"}}}), {}, clock);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->assignments.at(CREATOR_STATE).tokens.size(), 1u);
  EXPECT_EQ(s->assignments.at(CREATOR_STATE).tokens[0].att[0],
            (roles::UcanAttestation{"qor:ctx:a/b:c/ping:pong", "pong"}));
  RoleDefinition ping{"p", {cap::Custom{{"ping"}}}};
  auto t = roles::mint_role_tokens("x", "i", "a", ping, clock);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].att[0], (roles::UcanAttestation{"qor:ctx:x/ping:ping", "ping"}));
}

TEST_F(RoleState, AssignmentChecksMembershipThenRoleThenCeiling) {
  auto s = with_bob();
  auto before = s;
  auto r = s.system_assign_role("did:dht:stranger", "nope", clock);
  EXPECT_EQ(r.error(), RoleError(err::MemberNotInContext{"did:dht:stranger"}));
  r = s.system_assign_role(BOB_STATE, "nope", clock);
  EXPECT_EQ(r.error().to_string(), "role \"nope\" not found in context");
  EXPECT_EQ(s, before);

  ASSERT_TRUE(s.system_assign_role(BOB_STATE, "moderator", clock));
  auto moderated = s;
  EXPECT_EQ(s.system_assign_role(BOB_STATE, "nope", clock).error(), RoleError(err::RoleNotFound{"nope"}));
  EXPECT_EQ(s, moderated);  // the earlier role, grants and capabilities stay

  // A narrower ceiling is accepted; roles beyond it can no longer be given.
  ASSERT_TRUE(s.set_ceiling(CapabilityCeiling::make({cap::MessagesRead{}})));
  r = s.system_assign_role(BOB_STATE, "member", clock);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<err::CapabilityOutsideCeiling>(r.error()));
  EXPECT_EQ(s.assignments.at(BOB_STATE).role_name, "moderator");
  EXPECT_TRUE(s.system_assign_role(BOB_STATE, "observer", clock));
}

TEST_F(RoleState, AssignmentMintsFreshGrantsInTheCreatorsName) {
  auto s = with_bob();
  auto first = s.system_assign_role(BOB_STATE, "member", clock);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 4u);
  EXPECT_EQ(s.assignments.at(BOB_STATE).tokens, *first);
  EXPECT_EQ(s.assignments.at(BOB_STATE).member_did, BOB_STATE);
  for (const auto& t : *first) {
    EXPECT_EQ(t.iss, CREATOR_STATE);
    EXPECT_EQ(t.aud, BOB_STATE);
  }
  auto second = s.system_assign_role(BOB_STATE, "member", clock);
  ASSERT_TRUE(second);
  EXPECT_EQ(s.assignments.at(BOB_STATE).tokens, *second);
  std::set<std::string> all = nonces(*first);
  all.merge(nonces(*second));
  EXPECT_EQ(all.size(), 8u);
  EXPECT_EQ(s.member_capabilities.at(BOB_STATE), s.role_definitions.at("member").capabilities);
  EXPECT_EQ(s.members.size(), 2u);  // never changed by assignment

  // Through the view and the free function alike.
  auto view = s.class_c_view();
  ASSERT_TRUE(view.system_assign_role(BOB_STATE, "observer", clock));
  EXPECT_EQ(s.assignments.at(BOB_STATE).role_name, "observer");
  ASSERT_TRUE(roles::system_assign_role(s, BOB_STATE, "subscriber", clock));
  EXPECT_EQ(s.assignments.at(BOB_STATE).role_name, "subscriber");
}

TEST_F(RoleState, AssignmentKeepsOnlySuspensionsTheNewRoleGrants) {
  auto s = with_bob();
  ASSERT_TRUE(s.system_assign_role(BOB_STATE, "moderator", clock));
  std::vector<Capability> ab{cap::MessagesRead{}, cap::MemberRemove{}};
  s.suspend_capabilities(BOB_STATE, ab);
  ASSERT_TRUE(s.system_assign_role(BOB_STATE, "member", clock));  // grants messages:read, not member:remove
  EXPECT_EQ(*s.suspended_for(BOB_STATE), (CapabilitySet{cap::MessagesRead{}}));
  s.restore_capabilities(BOB_STATE, ab);
  s.suspend_capabilities(BOB_STATE, std::vector<Capability>{cap::MemberRemove{}});
  ASSERT_TRUE(s.system_assign_role(BOB_STATE, "observer", clock));
  EXPECT_EQ(s.suspended_for(BOB_STATE), nullptr);
}

TEST_F(RoleState, SuspensionsAndTheCapabilityTest) {
  auto s = with_bob();
  ASSERT_TRUE(s.system_assign_role(BOB_STATE, "member", clock));
  EXPECT_TRUE(s.member_has_capability(BOB_STATE, cap::OutletCallAll{}));
  EXPECT_FALSE(s.member_has_capability(BOB_STATE, cap::OutletCall{{"billing"}}));  // exact only
  EXPECT_FALSE(s.member_has_capability("did:dht:none", cap::MessagesRead{}));

  s.suspend_all(BOB_STATE);
  for (const auto& c : s.member_capabilities.at(BOB_STATE)) EXPECT_FALSE(s.member_has_capability(BOB_STATE, c)) << c;
  std::vector<Capability> everything(s.member_capabilities.at(BOB_STATE).begin(), s.member_capabilities.at(BOB_STATE).end());
  s.restore_capabilities(BOB_STATE, everything);
  EXPECT_EQ(s.suspended_for(BOB_STATE), nullptr);
  EXPECT_TRUE(s.member_has_capability(BOB_STATE, cap::MessagesWrite{}));

  // A capability outside the role can be suspended; suspend_all replaces it.
  s.suspend_capabilities(BOB_STATE, std::vector<Capability>{cap::MemberBan{}, cap::MemberBan{}});
  EXPECT_EQ(*s.suspended_for(BOB_STATE), (CapabilitySet{cap::MemberBan{}}));
  s.suspend_all(BOB_STATE);
  EXPECT_EQ(*s.suspended_for(BOB_STATE), s.member_capabilities.at(BOB_STATE));

  // Without an assignment suspend_all changes nothing, partial suspensions included.
  s.members.insert("did:dht:carol");
  s.suspend_capabilities("did:dht:carol", std::vector<Capability>{cap::MessagesRead{}});
  s.suspend_all("did:dht:carol");
  EXPECT_EQ(*s.suspended_for("did:dht:carol"), (CapabilitySet{cap::MessagesRead{}}));

  // An empty list leaves an empty entry; restoring nothing removes it.
  s.suspend_capabilities("did:dht:dave", {});
  ASSERT_NE(s.suspended_for("did:dht:dave"), nullptr);
  EXPECT_TRUE(s.suspended_for("did:dht:dave")->empty());
  s.restore_capabilities("did:dht:dave", {});
  EXPECT_EQ(s.suspended_for("did:dht:dave"), nullptr);
  s.restore_capabilities("did:dht:nobody", std::vector<Capability>{cap::MessagesRead{}});
  EXPECT_EQ(s.suspended_for("did:dht:nobody"), nullptr);
}

TEST_F(RoleState, RemoveMember) {
  auto s = with_bob();
  ASSERT_TRUE(s.system_assign_role(BOB_STATE, "member", clock));
  s.suspend_capabilities(BOB_STATE, std::vector<Capability>{cap::MessagesRead{}});
  EXPECT_TRUE(s.remove_member(BOB_STATE));
  EXPECT_FALSE(s.members.contains(BOB_STATE));
  EXPECT_FALSE(s.assignments.contains(BOB_STATE));
  EXPECT_FALSE(s.member_capabilities.contains(BOB_STATE));
  EXPECT_EQ(s.suspended_for(BOB_STATE), nullptr);
  EXPECT_EQ(s.role_definitions.size(), 6u);

  // Not a member: false, and whatever is kept under the DID still goes.
  s.assignments.insert_or_assign("did:dht:ghost", roles::RoleAssignment{"did:dht:ghost", "member", {}});
  s.member_capabilities.insert_or_assign("did:dht:ghost", CapabilitySet{cap::MessagesRead{}});
  s.suspend_capabilities("did:dht:ghost", {});
  EXPECT_FALSE(s.remove_member("did:dht:ghost"));
  EXPECT_FALSE(s.assignments.contains("did:dht:ghost"));
  EXPECT_FALSE(s.member_capabilities.contains("did:dht:ghost"));
  EXPECT_EQ(s.suspended_for("did:dht:ghost"), nullptr);
}

TEST_F(RoleState, SetCeilingKeepsTheOldOneOnAMalformedEntry) {
  auto s = fresh();
  auto bad = CapabilityCeiling::make({cap::MessagesRead{}, cap::Custom{{"media:*"}}});
  auto r = s.set_ceiling(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().entry, "media:*");
  EXPECT_EQ(s.ceiling, roles::default_ceiling());
  auto narrow = CapabilityCeiling::make({cap::MessagesRead{}});
  ASSERT_TRUE(s.set_ceiling(narrow));
  EXPECT_EQ(s.ceiling, narrow);
  EXPECT_EQ(s.role_definitions.at("admin").capabilities.size(), 11u);  // roles untouched
  EXPECT_EQ(s.system_assign_role(CREATOR_STATE, "admin", clock).error().to_string().find("role \"admin\" includes capability"),
            0u);
}

}  // namespace
