#include "protocol/governance/unanimity.h"

#include <utility>

namespace qor::protocol::context::governance {

GovernanceResult<UnanimityEngine> UnanimityEngine::create(std::vector<did::DID> voters,
                                                          std::uint64_t voting_window_secs, KeyResolver key_resolver) {
  if (voters.empty()) return tl::unexpected(GovernanceError::invalid_config("voters must be non-empty"));
  if (auto e = check_voting_window(voting_window_secs)) return tl::unexpected(std::move(*e));
  return UnanimityEngine(std::move(voters), voting_window_secs, std::move(key_resolver));
}

UnanimityEngine::UnanimityEngine(std::vector<did::DID> voters, std::uint64_t window, KeyResolver resolver)
    : StrictVotingEngine(std::move(voters), window, std::move(resolver), "voter set") {}

std::optional<ProposalStatus> UnanimityEngine::decide(const GovernanceProposal& p, std::uint64_t now) const {
  if (p.approvals.size() == voters_.size()) return ProposalStatus::Approved{};
  if (!p.rejections.empty()) {
    return ProposalStatus::Rejected{RejectionReason::UnanimityBroken{p.rejections.front().voter_did}};
  }
  if (now < p.voting_deadline) return std::nullopt;
  return ProposalStatus::Expired{};
}

GovernanceModelConfig UnanimityEngine::model_config() const {
  return GovernanceModelConfig::Unanimity{voting_window_secs_};
}

}  // namespace qor::protocol::context::governance
