#include "protocol/governance/multisig.h"

#include <utility>

namespace qor::protocol::context::governance {

namespace {
constexpr std::string_view NOT_PROPOSER = "proposer is not in the signer set";
constexpr std::string_view NOT_VOTER = "voter is not in the signer set";
}  // namespace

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
    : VotingEngine(std::move(signers), window, std::move(resolver), "signer set"), threshold_(threshold) {}

std::optional<ProposalStatus> ThresholdEngine::decide(const GovernanceProposal& p, std::uint64_t now) const {
  const std::uint64_t signers = voters_.size();
  if (p.approvals.size() >= threshold_) return ProposalStatus::Approved{};
  const std::uint64_t open = signers > threshold_ ? signers - threshold_ : 0;
  if (p.rejections.size() > open) return ProposalStatus::Rejected{RejectionReason::ApprovalImpossible{}};
  if (now >= p.voting_deadline) return ProposalStatus::Expired{};
  return std::nullopt;
}

GovernanceResult<ProposeOutcome> ThresholdEngine::propose(const did::DID& proposer, GovernanceAction action,
                                                          const GovernanceContext& ctx, util::ByteView signing_key) {
  return propose_with_approval(proposer, std::move(action), ctx, signing_key, NOT_PROPOSER);
}

GovernanceResult<StatusOutcome> ThresholdEngine::approve(const ProposalId& id, const did::DID& voter,
                                                         const GovernanceContext& ctx, util::ByteView signing_key) {
  return strict_vote(id, voter, VoteType::Approve, ctx, signing_key, NOT_VOTER);
}

GovernanceResult<StatusOutcome> ThresholdEngine::reject(const ProposalId& id, const did::DID& voter,
                                                        const GovernanceContext& ctx, util::ByteView signing_key) {
  return strict_vote(id, voter, VoteType::Reject, ctx, signing_key, NOT_VOTER);
}

GovernanceResult<StatusOutcome> ThresholdEngine::withdraw_vote(const ProposalId& id, const did::DID& voter,
                                                               const GovernanceContext& ctx) {
  return strict_withdraw(id, voter, ctx, NOT_VOTER);
}

GovernanceModelConfig ThresholdEngine::model_config() const {
  return GovernanceModelConfig::Threshold{voters_, threshold_, voting_window_secs_};
}

GovernanceResult<DepartureOutcome> ThresholdEngine::remove_departed_voter(const ProposalId& id,
                                                                          const did::DID& departed,
                                                                          const GovernanceContext& ctx) {
  return depart(id, departed, ctx);
}

CosignatureRequirements ThresholdEngine::checkpoint_cosignature_requirements() const {
  return {voters_, threshold_};
}

}  // namespace qor::protocol::context::governance
