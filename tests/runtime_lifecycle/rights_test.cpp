// Membership commits of other members are merged only as the context's role
// table allows: adds need member:invite, removing others member:remove.
#include <gtest/gtest.h>

#include "clock/clock.h"
#include "runtime/lifecycle/rights.h"

namespace qor::runtime::lifecycle {
namespace {

namespace roles = protocol::context::roles;

TEST(MembershipRights, FollowTheRoleTable) {
  const std::array<std::uint8_t, 32> id{1};
  const std::string admin = "did:dht:zadmin", member = "did:dht:zmember";
  clock::SystemClock clock;
  namespace cap = roles::capability;
  const std::vector<roles::Capability> ceiling{cap::MessagesRead{}, cap::MemberInvite{}, cap::MemberRemove{}};
  auto table = roles::ContextRoleState::make("ctx", admin, roles::CapabilityCeiling::make(ceiling), {}, clock);
  ASSERT_TRUE(table);
  table->members.insert(member);
  ASSERT_TRUE(table->system_assign_role(member, "member", clock));
  MembershipRights rights;
  struct Case {
    std::string name;
    qor::mls::group::MembershipChange change;
    bool allowed;
  };
  const Case cases[] = {
      {"admin adds", {admin, {"did:dht:znew"}, {}}, true},
      {"admin removes", {admin, {}, {member}}, true},
      {"member adds", {member, {"did:dht:znew"}, {}}, false},
      {"member removes the admin", {member, {}, {admin}}, false},
      {"member leaves", {member, {}, {member}}, true},
      {"a stranger adds", {"did:dht:zstranger", {"did:dht:znew"}, {}}, false},
  };
  for (const auto& c : cases) EXPECT_FALSE(rights.authorise(id, c.change)) << c.name << ": unknown context";
  rights.update(id, *table);
  for (const auto& c : cases) EXPECT_EQ(rights.authorise(id, c.change).has_value(), c.allowed) << c.name;
  rights.forget(id);
  EXPECT_FALSE(rights.authorise(id, cases[0].change));
}

}  // namespace
}  // namespace qor::runtime::lifecycle
