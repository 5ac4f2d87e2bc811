#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "action_fixtures.h"
#include "protocol/governance/conflict.h"

using namespace fixtures;

namespace {

// Every conflicting pair of the samples (same member, same signer), written
// out by name; each is unordered.
const std::set<std::pair<std::string, std::string>> CONFLICTING = {
    {"RemoveMember", "RemoveMember"},
    {"RemoveMember", "ChangeRole"},
    {"RemoveMember", "SuspendCapability"},
    {"RemoveMember", "SuspendAccess"},
    {"RemoveMember", "RevokeAccess"},
    {"RemoveMember", "RestoreAccess"},
    {"RemoveMember", "ResetMember"},
    {"ChangeRole", "ResetMember"},
    {"SuspendCapability", "SuspendCapability"},
    {"SuspendCapability", "SuspendAccess"},
    {"SuspendCapability", "RevokeAccess"},
    {"SuspendCapability", "RestoreAccess"},
    {"SuspendCapability", "ResetMember"},
    {"SuspendAccess", "SuspendAccess"},
    {"SuspendAccess", "RevokeAccess"},
    {"SuspendAccess", "RestoreAccess"},
    {"SuspendAccess", "ResetMember"},
    {"RevokeAccess", "RevokeAccess"},
    {"RevokeAccess", "RestoreAccess"},
    {"RevokeAccess", "ResetMember"},
    {"RestoreAccess", "RestoreAccess"},
    {"RestoreAccess", "ResetMember"},
    {"ResetMember", "ResetMember"},
    {"AddSigner", "RemoveSigner"},
    {"ModifyCeiling", "ModifyCeiling"},
    {"ModifyPruningPolicy", "ModifyPruningPolicy"},
    {"ModifyThreshold", "ModifyThreshold"},
    {"RotateContentKeys", "RotateContentKeys"},
    {"ReconfigureGovernance", "ReconfigureGovernance"},
};

bool listed(std::string_view a, std::string_view b) {
  return CONFLICTING.contains({std::string(a), std::string(b)}) || CONFLICTING.contains({std::string(b), std::string(a)});
}

// The same action aimed at another member or signer (unchanged when it aims at none).
gov::GovernanceAction retarget(gov::GovernanceAction a, const DID& to) {
  std::visit(
      [&](auto& p) {
        if constexpr (requires { p.did; }) p.did = to;
      },
      static_cast<gov::GovernanceAction::variant&>(a));
  return a;
}

bool has_target(const gov::GovernanceAction& a) {
  return std::visit([](const auto& p) { return requires { p.did; }; }, static_cast<const gov::GovernanceAction::variant&>(a));
}

}  // namespace

TEST(ActionsConflict, WholeTableBothOrders) {
  auto all = one_of_each();
  ASSERT_EQ(all.size(), 30u);
  const DID p = did("did:p"), q = did("did:q");
  for (const auto& a : all) {
    for (const auto& b : all) {
      bool expected = listed(a.variant_name(), b.variant_name());
      EXPECT_EQ(gov::actions_conflict(a, p, b, q), expected) << a.variant_name() << " / " << b.variant_name();
      EXPECT_EQ(gov::actions_conflict(b, q, a, p), expected) << b.variant_name() << " / " << a.variant_name();
      EXPECT_EQ(gov::actions_conflict(a, p, b, p), expected) << a.variant_name() << " / " << b.variant_name();
    }
  }
}

TEST(ActionsConflict, TargetedPairsNeedTheSameTarget) {
  auto all = one_of_each();
  const DID p = did("did:p");
  for (const auto& a : all) {
    for (const auto& b : all) {
      if (!has_target(a) || !has_target(b)) continue;
      auto other = retarget(b, did("did:other"));
      EXPECT_FALSE(gov::actions_conflict(a, p, other, p)) << a.variant_name() << " / " << b.variant_name();
      EXPECT_FALSE(gov::actions_conflict(other, p, a, p)) << b.variant_name() << " / " << a.variant_name();
    }
  }
}

TEST(ActionsConflict, RolesSignersAndMutualRemoval) {
  const DID x = did("did:x"), y = did("did:y"), z = did("did:z");
  auto role = [&](std::string r) { return gov::GovernanceAction(act::ChangeRole{x, std::move(r)}); };
  EXPECT_FALSE(gov::actions_conflict(role("admin"), y, role("admin"), z));
  EXPECT_TRUE(gov::actions_conflict(role("admin"), y, role("member"), z));

  auto remove = [](const DID& who) { return gov::GovernanceAction(act::RemoveMember{who, std::nullopt}); };
  // X removing Y while Y removes X, whatever the targets.
  EXPECT_TRUE(gov::actions_conflict(remove(y), x, remove(x), y));
  EXPECT_TRUE(gov::actions_conflict(remove(x), y, remove(y), x));
  EXPECT_FALSE(gov::actions_conflict(remove(y), x, remove(z), y));
  EXPECT_FALSE(gov::actions_conflict(remove(y), x, remove(x), z));
  // Proposers count only between two removals.
  EXPECT_FALSE(gov::actions_conflict(remove(y), x, gov::GovernanceAction(act::ResetMember{x, "r"}), y));

  auto add = gov::GovernanceAction(act::AddSigner{x});
  auto drop = gov::GovernanceAction(act::RemoveSigner{x});
  EXPECT_FALSE(gov::actions_conflict(add, y, add, z));
  EXPECT_FALSE(gov::actions_conflict(drop, y, drop, z));
  // A member and a signer are different things even under one DID.
  EXPECT_FALSE(gov::actions_conflict(add, y, remove(x), z));
}
