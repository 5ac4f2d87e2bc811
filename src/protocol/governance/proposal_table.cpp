#include "protocol/governance/proposal_table.h"

#include <utility>

namespace qor::protocol::context::governance {

const GovernanceProposal* TabledEngine::get_proposal(const ProposalId& id) const {
  auto it = proposals_.find(id);
  return it == proposals_.end() ? nullptr : &it->second;
}

GovernanceProposal* TabledEngine::find(const ProposalId& id) {
  auto it = proposals_.find(id);
  return it == proposals_.end() ? nullptr : &it->second;
}

std::vector<GovernanceProposal> TabledEngine::list_proposals() const {
  std::vector<GovernanceProposal> out;
  out.reserve(proposals_.size());
  for (const auto& [id, p] : proposals_) out.push_back(p);
  return out;
}

std::vector<ProposalId> TabledEngine::pending_proposal_ids() const {
  std::vector<ProposalId> out;
  for (const auto& [id, p] : proposals_) {
    if (p.status.is_pending()) out.push_back(id);
  }
  return out;
}

GovernanceResult<GovernanceEvents> TabledEngine::invalidate_proposal(const ProposalId& id, std::string reason) {
  auto* p = find(id);
  if (!p) return tl::unexpected(GovernanceError::proposal_not_found(proposal_id_hex(id)));
  if (!p->status.is_pending()) return tl::unexpected(GovernanceError::not_pending(debug_text(p->status)));
  p->status = ProposalStatus::Invalidated{std::move(reason)};
  GovernanceEvents events;
  events.push_back(GovernanceEvent::StatusChanged{id, p->status});
  return events;
}

GovernanceResult<void> TabledEngine::restore_proposals(std::vector<GovernanceProposal> proposals) {
  auto table = proposals_;
  for (auto& p : proposals) {
    const ProposalId id = p.proposal_id;
    if (!table.emplace(id, std::move(p)).second) {
      return tl::unexpected(GovernanceError::duplicate_proposal(proposal_id_hex(id)));
    }
  }
  proposals_ = std::move(table);
  return {};
}

}  // namespace qor::protocol::context::governance
