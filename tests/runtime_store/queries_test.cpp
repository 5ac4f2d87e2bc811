#include "runtime/context/persistence/queries.h"

#include <gtest/gtest.h>

#include "clock/clock.h"

namespace qor::runtime::context::persistence {
namespace {

namespace roles = protocol::context::roles;
using protocol::context::outlets::interface::OutletInterface;

TEST(Queries, EstablishedInterfaceNeedsBothApprovalsAndNoRevocation) {
  OutletInterface i;
  i.source_context = "src";
  i.target_context = "dst";
  i.outlet_id = "o";
  i.approved_by_source = true;
  std::vector<OutletInterface> list{i};
  EXPECT_FALSE(has_established_outlet_interface(list, {}, "src", "dst", "o"));
  list[0].approved_by_target = true;
  EXPECT_TRUE(has_established_outlet_interface(list, {}, "src", "dst", "o"));
  EXPECT_FALSE(has_established_outlet_interface(list, {}, "dst", "src", "o"));
  std::vector<RevokedOutletInterface> revoked{{"src", "dst", "o"}};
  EXPECT_FALSE(has_established_outlet_interface(list, revoked, "src", "dst", "o"));
}

TEST(Queries, AccessKeysNeedAdminAndAMember) {
  clock::ManualClock clock{1'700'000'000'000};
  auto state = roles::ContextRoleState::make("ctx", "did:qor:admin", roles::default_ceiling(), {}, clock).value();
  state.members.insert("did:qor:bob");
  ASSERT_TRUE(state.system_assign_role("did:qor:bob", "member", clock));
  protocol::context::membership::MembershipState members;
  members.add_member("did:qor:bob", "member", {});
  protocol::crypto::access_keys::AccessKeyStore keys;

  EXPECT_EQ(restore_context_access_key(keys, state, members, "ctx", "did:qor:bob", "did:qor:bob").error().to_string(),
            "permission denied: access key management requires admin capability");
  EXPECT_EQ(restore_context_access_key(keys, state, members, "ctx", "did:qor:gone", "did:qor:admin").error().to_string(),
            "member not found: member not found: did:qor:gone");
  ASSERT_TRUE(restore_context_access_key(keys, state, members, "ctx", "did:qor:bob", "did:qor:admin"));
  ASSERT_NE(keys.get("ctx", "did:qor:bob"), nullptr);
  EXPECT_FALSE(revoke_context_access_key(keys, state, "ctx", "did:qor:bob", "did:qor:bob"));
  EXPECT_NE(keys.get("ctx", "did:qor:bob"), nullptr);
  ASSERT_TRUE(revoke_context_access_key(keys, state, "ctx", "did:qor:bob", "did:qor:admin"));
  EXPECT_EQ(revoke_context_access_key(keys, state, "ctx", "did:qor:bob", "did:qor:admin").error().to_string(),
            "member not found: no access key found for member: did:qor:bob");
}

}  // namespace
}  // namespace qor::runtime::context::persistence
