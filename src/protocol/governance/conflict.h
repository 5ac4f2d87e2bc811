#pragma once
// Whether two pending governance actions contradict each other, so that at
// most one of them may be carried out. Symmetric: swapping the actions
// together with their proposers never changes the answer.
#include "did/did.h"
#include "protocol/governance/action.h"

namespace qor::protocol::context::governance {

// Conflicting pairs:
// - two actions on the same member (RemoveMember, ChangeRole, the four
//   suspension/revocation/restoration kinds, ResetMember), except a ChangeRole
//   beside a suspension, revocation or restoration, and two ChangeRoles to the
//   same role;
// - two RemoveMembers where each removes the other's proposer;
// - an AddSigner and a RemoveSigner of the same DID;
// - two ModifyCeiling, ModifyPruningPolicy, ModifyThreshold, RotateContentKeys
//   or ReconfigureGovernance actions, whatever they hold.
// Nothing else conflicts. Members and signers are compared as DID texts.
bool actions_conflict(const GovernanceAction& first, const did::DID& first_proposer, const GovernanceAction& second,
                      const did::DID& second_proposer);

}  // namespace qor::protocol::context::governance
