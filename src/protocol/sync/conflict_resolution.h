#pragma once
// The conflict test of pending governance actions, as resynchronisation and
// the execution of governance actions reach it.
#include "did/did.h"
#include "protocol/governance/action.h"

namespace qor::protocol::sync::conflict_resolution {

// The governance engines' own test, arguments passed through unchanged.
bool actions_conflict(const context::governance::GovernanceAction& first, const did::DID& first_proposer,
                      const context::governance::GovernanceAction& second, const did::DID& second_proposer);

}  // namespace qor::protocol::sync::conflict_resolution
