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

TEST(Queries, PseudonymAndBroadcastKeyOnlyWhereTheContextHasThem) {
  const std::string id(64, 'a');
  EXPECT_EQ(local_pseudonym(id, state::ContextRouting{}).error().to_string(),
            "QOR-CTX-2096: context '" + id +
                "' is not a pseudonymous context \u2014 broadcast contexts have no per-member pseudonym");
  state::RoutingPseudonym mine{};
  mine.fill(7);
  EXPECT_EQ(local_pseudonym(id, state::ContextRouting{state::routing::Pseudonymous{mine, {}}}).value(), mine);

  EXPECT_EQ(get_broadcast_key_for_local_author(nullptr, "did:qor:a").error().to_string(),
            "membership operation failed: not a broadcast context");
  auto broadcast = protocol::context::broadcast::BroadcastContext::create(
                       id, protocol::context::params::ContextMode::Broadcast,
                       protocol::context::broadcast::BroadcastAdmission::Open)
                       .value();
  const auto* author = broadcast.add_author("did:qor:a").value();
  auto key = get_broadcast_key_for_local_author(&broadcast, "did:qor:a").value();
  EXPECT_EQ(util::Bytes(key.key().begin(), key.key().end()),
            util::Bytes(author->broadcast_key.bytes().begin(), author->broadcast_key.bytes().end()));
  EXPECT_EQ(key.epoch(), 0u);
  EXPECT_EQ(get_broadcast_key_for_local_author(&broadcast, "did:qor:b").error().to_string(),
            "member not found: author not found: did:qor:b");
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
