#include <gtest/gtest.h>

#include "protocol/sync/conflict_resolution.h"

namespace gov = qor::protocol::context::governance;
using qor::did::DID;

TEST(ConflictResolution, AnswersAsTheGovernanceTest) {
  const DID x = DID::from("did:x"), y = DID::from("did:y");
  gov::GovernanceAction remove_x = gov::action::RemoveMember{x, std::nullopt};
  gov::GovernanceAction remove_y = gov::action::RemoveMember{y, std::nullopt};
  gov::GovernanceAction reset_x = gov::action::ResetMember{x, "r"};
  // Mutual removal conflicts only with the proposers in their places.
  EXPECT_TRUE(qor::protocol::sync::conflict_resolution::actions_conflict(remove_x, y, remove_y, x));
  EXPECT_FALSE(qor::protocol::sync::conflict_resolution::actions_conflict(remove_x, x, remove_y, y));
  EXPECT_TRUE(qor::protocol::sync::conflict_resolution::actions_conflict(reset_x, y, remove_x, y));
  EXPECT_FALSE(qor::protocol::sync::conflict_resolution::actions_conflict(reset_x, y, remove_y, y));
}
