#pragma once
// What every engine does with the proposals it holds: one table ordered by
// id (listings are the same in every process and no input can degrade its
// lookups), read by id, listed, narrowed to the pending ones, invalidated,
// and filled again when an engine is restored.
#include <map>
#include <string>
#include <vector>

#include "protocol/governance/engine.h"

namespace qor::protocol::context::governance {

class TabledEngine : public GovernanceEngine {
 public:
  const GovernanceProposal* get_proposal(const ProposalId& id) const override;
  // In id order.
  std::vector<GovernanceProposal> list_proposals() const override;
  std::vector<ProposalId> pending_proposal_ids() const override;
  // ProposalNotFound; NotPending for a decided proposal; else Invalidated
  // with one StatusChanged event.
  GovernanceResult<GovernanceEvents> invalidate_proposal(const ProposalId& id, std::string reason) override;

  // Puts stored proposals back into an engine being restored, as they are
  // (votes are not verified again). A repeated id fails with
  // DuplicateProposal and loads nothing.
  GovernanceResult<void> restore_proposals(std::vector<GovernanceProposal> proposals);

 protected:
  GovernanceProposal* find(const ProposalId& id);

  std::map<ProposalId, GovernanceProposal> proposals_;
};

}  // namespace qor::protocol::context::governance
