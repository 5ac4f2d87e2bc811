#include "protocol/sync/conflict_resolution.h"

#include "protocol/governance/conflict.h"

namespace qor::protocol::sync::conflict_resolution {

bool actions_conflict(const context::governance::GovernanceAction& first, const did::DID& first_proposer,
                      const context::governance::GovernanceAction& second, const did::DID& second_proposer) {
  return context::governance::actions_conflict(first, first_proposer, second, second_proposer);
}

}  // namespace qor::protocol::sync::conflict_resolution
