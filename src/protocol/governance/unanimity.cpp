#include "protocol/governance/unanimity.h"

#include <utility>

namespace qor::protocol::context::governance {

namespace {
constexpr std::string_view NOT_PROPOSER = "proposer is not in the voter set";
constexpr std::string_view NOT_VOTER = "voter is not in the voter set";
}  // namespace

GovernanceResult<UnanimityEngine> UnanimityEngine::create(std::vector<did::DID> voters,
                                                          std::uint64_t voting_window_secs, KeyResolver key_resolver) {
  if (voters.empty()) return tl::unexpected(GovernanceError::invalid_config("voters must be non-empty"));
  if (auto e = check_voting_window(voting_window_secs)) return tl::unexpected(std::move(*e));
  return UnanimityEngine(std::move(voters), voting_window_secs, std::move(key_resolver));
}

UnanimityEngine::UnanimityEngine(std::vector<did::DID> voters, std::uint64_t window, KeyResolver resolver)
    : VotingEngine(std::move(voters), window, std::move(resolver), "voter set") {}

std::optional<ProposalStatus> UnanimityEngine::decide(const GovernanceProposal& p, std::uint64_t now) const {
  if (p.approvals.size() == voters_.size()) return ProposalStatus::Approved{};
  if (!p.rejections.empty()) {
    return ProposalStatus::Rejected{RejectionReason::UnanimityBroken{p.rejections.front().voter_did}};
  }
  if (now < p.voting_deadline) return std::nullopt;
  return ProposalStatus::Expired{};
}

GovernanceResult<ProposeOutcome> UnanimityEngine::propose(const did::DID& proposer, GovernanceAction action,
                                                          const GovernanceContext& ctx, util::ByteView signing_key) {
  return propose_with_approval(proposer, std::move(action), ctx, signing_key, NOT_PROPOSER);
}

GovernanceResult<StatusOutcome> UnanimityEngine::approve(const ProposalId& id, const did::DID& voter,
                                                         const GovernanceContext& ctx, util::ByteView signing_key) {
  return strict_vote(id, voter, VoteType::Approve, ctx, signing_key, NOT_VOTER);
}

GovernanceResult<StatusOutcome> UnanimityEngine::reject(const ProposalId& id, const did::DID& voter,
                                                        const GovernanceContext& ctx, util::ByteView signing_key) {
  return strict_vote(id, voter, VoteType::Reject, ctx, signing_key, NOT_VOTER);
}

GovernanceResult<StatusOutcome> UnanimityEngine::withdraw_vote(const ProposalId& id, const did::DID& voter,
                                                               const GovernanceContext& ctx) {
  return strict_withdraw(id, voter, ctx, NOT_VOTER);
}

GovernanceModelConfig UnanimityEngine::model_config() const {
  return GovernanceModelConfig::Unanimity{voting_window_secs_};
}

GovernanceResult<DepartureOutcome> UnanimityEngine::remove_departed_voter(const ProposalId& id,
                                                                          const did::DID& departed,
                                                                          const GovernanceContext& ctx) {
  return depart(id, departed, ctx);
}

CosignatureRequirements UnanimityEngine::checkpoint_cosignature_requirements() const {
  return {voters_, required_cosignatures()};
}

}  // namespace qor::protocol::context::governance
