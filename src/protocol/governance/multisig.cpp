#include "protocol/governance/multisig.h"

#include <utility>

namespace qor::protocol::context::governance {

GovernanceResult<ThresholdEngine> ThresholdEngine::create(std::vector<did::DID> signers, std::uint32_t threshold,
                                                          std::uint64_t voting_window_secs, KeyResolver key_resolver) {
  if (signers.empty()) return tl::unexpected(GovernanceError::invalid_config("signers must be non-empty"));
  if (threshold < 1 || threshold > signers.size()) {
    return tl::unexpected(GovernanceError::invalid_config("threshold must be in [1, " + std::to_string(signers.size()) +
                                                          "], got " + std::to_string(threshold)));
  }
  if (auto e = check_voting_window(voting_window_secs)) return tl::unexpected(std::move(*e));
  return ThresholdEngine(std::move(signers), threshold, voting_window_secs, std::move(key_resolver));
}

ThresholdEngine::ThresholdEngine(std::vector<did::DID> signers, std::uint32_t threshold, std::uint64_t window,
                                 KeyResolver resolver)
    : StrictVotingEngine(std::move(signers), window, std::move(resolver), "signer set"), threshold_(threshold) {}

std::optional<ProposalStatus> ThresholdEngine::decide(const GovernanceProposal& p, std::uint64_t now) const {
  const std::uint64_t signers = voters_.size();
  if (p.approvals.size() >= threshold_) return ProposalStatus::Approved{};
  const std::uint64_t open = signers > threshold_ ? signers - threshold_ : 0;
  if (p.rejections.size() > open) return ProposalStatus::Rejected{RejectionReason::ApprovalImpossible{}};
  if (now >= p.voting_deadline) return ProposalStatus::Expired{};
  return std::nullopt;
}

GovernanceModelConfig ThresholdEngine::model_config() const {
  return GovernanceModelConfig::Threshold{voters_, threshold_, voting_window_secs_};
}

}  // namespace qor::protocol::context::governance
