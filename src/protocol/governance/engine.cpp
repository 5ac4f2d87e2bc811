#include "protocol/governance/engine.h"

namespace qor::protocol::context::governance {

GovernanceResult<StatusOutcome> GovernanceEngine::withdraw_vote(const ProposalId&, const did::DID&,
                                                                const GovernanceContext&) {
  return tl::unexpected(GovernanceError::not_supported("withdraw_vote is not supported by this governance model"));
}

GovernanceResult<StatusOutcome> GovernanceEngine::resolve(const ProposalId&, const GovernanceContext&) {
  return tl::unexpected(GovernanceError::not_supported("resolve is not supported by this governance model"));
}

GovernanceResult<DepartureOutcome> GovernanceEngine::remove_departed_voter(const ProposalId&, const did::DID&,
                                                                           const GovernanceContext&) {
  return DepartureOutcome{};
}

}  // namespace qor::protocol::context::governance
