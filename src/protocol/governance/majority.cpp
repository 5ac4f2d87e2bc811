#include "protocol/governance/majority.h"

#include <limits>
#include <utility>

namespace qor::protocol::context::governance {

namespace {

std::string not_eligible_text(const did::DID& did) { return did.as_str() + " is not an eligible voter"; }

// Approves at once: more than half of n.
bool majority_approves(std::uint64_t a, std::uint64_t n) { return a > n / 2; }
// Rejects at once: at least n - floor(n / 2), half rounded up.
bool majority_rejects(std::uint64_t r, std::uint64_t n) { return r >= n - n / 2; }

}  // namespace

GovernanceResult<MajorityVoteEngine> MajorityVoteEngine::create(std::vector<did::DID> eligible_voters,
                                                                std::uint64_t voting_window_secs,
                                                                std::uint32_t min_participation_bps,
                                                                KeyResolver key_resolver) {
  if (eligible_voters.empty()) return tl::unexpected(GovernanceError::invalid_config("eligible voters must be non-empty"));
  if (auto e = check_voting_window(voting_window_secs)) return tl::unexpected(std::move(*e));
  if (min_participation_bps == 0 || min_participation_bps > 10'000) {
    return tl::unexpected(GovernanceError::invalid_config("min_participation_bps must be in (0, 10000], got " +
                                                          std::to_string(min_participation_bps)));
  }
  return MajorityVoteEngine(std::move(eligible_voters), voting_window_secs, min_participation_bps,
                            std::move(key_resolver));
}

MajorityVoteEngine::MajorityVoteEngine(std::vector<did::DID> voters, std::uint64_t window, std::uint32_t bps,
                                       KeyResolver resolver)
    : VotingEngine(std::move(voters), window, std::move(resolver), "eligible voter set"), min_participation_bps_(bps) {}

std::optional<ProposalStatus> MajorityVoteEngine::decide(const GovernanceProposal& p, std::uint64_t now) const {
  const std::uint64_t n = voters_.size();
  const std::uint64_t a = p.approvals.size();
  const std::uint64_t r = p.rejections.size();
  if (majority_approves(a, n)) return ProposalStatus::Approved{};
  if (majority_rejects(r, n)) return ProposalStatus::Rejected{RejectionReason::MajorityRejected{}};
  if (now < p.voting_deadline) return std::nullopt;
  // n > 0 here: with no voters every r meets the rejection rule above.
  const std::uint64_t cast = a + r;
  const std::uint64_t product =
      cast > std::numeric_limits<std::uint64_t>::max() / 10'000 ? std::numeric_limits<std::uint64_t>::max() : cast * 10'000;
  if (product / n < min_participation_bps_) {
    return ProposalStatus::Rejected{RejectionReason::InsufficientParticipation{}};
  }
  if (a > r) return ProposalStatus::Approved{};
  return ProposalStatus::Rejected{RejectionReason::MajorityRejected{}};
}

std::uint64_t MajorityVoteEngine::required_cosignatures() const { return voters_.size() / 2 + 1; }

GovernanceResult<ProposeOutcome> MajorityVoteEngine::propose(const did::DID& proposer, GovernanceAction action,
                                                             const GovernanceContext& ctx, util::ByteView) {
  if (!is_voter(proposer)) return tl::unexpected(GovernanceError::not_eligible(not_eligible_text(proposer)));
  auto id = new_proposal_id(proposer, action, ctx);
  if (!id) return tl::unexpected(id.error());
  GovernanceProposal p = new_proposal(*id, proposer, std::move(action), ctx);
  GovernanceEvents events;
  events.push_back(GovernanceEvent::ProposalCreated{*id, p.voting_deadline, p.action, proposer});
  proposals_.emplace(*id, p);
  return ProposeOutcome{std::move(p), std::move(events)};
}

GovernanceResult<StatusOutcome> MajorityVoteEngine::vote(const ProposalId& id, const did::DID& voter, VoteType type,
                                                         const GovernanceContext& ctx, util::ByteView signing_key) {
  if (!is_voter(voter)) return tl::unexpected(GovernanceError::not_eligible(not_eligible_text(voter)));
  auto* p = find(id);
  if (!p) return tl::unexpected(GovernanceError::proposal_not_found(proposal_id_hex(id)));
  if (!p->status.is_pending()) return tl::unexpected(GovernanceError::not_pending(debug_text(p->status)));
  // Too late to vote: the vote is not taken and the proposal is settled.
  if (ctx.now >= p->voting_deadline) return resolve_proposal(id, ctx.now);
  if (has_voted(*p, voter)) return tl::unexpected(GovernanceError::already_voted());
  auto signed_ = signed_vote(id, type, voter, ctx.now, signing_key);
  if (!signed_) return tl::unexpected(signed_.error());

  // Inside the window only the vote's own side can decide.
  const std::uint64_t n = voters_.size();
  (type == VoteType::Approve ? p->approvals : p->rejections).push_back(std::move(*signed_));
  GovernanceEvents events;
  events.push_back(GovernanceEvent::VoteCast{type, id, voter});
  if (type == VoteType::Approve && majority_approves(p->approvals.size(), n)) {
    p->status = ProposalStatus::Approved{};
    events.push_back(GovernanceEvent::StatusChanged{id, p->status});
  } else if (type == VoteType::Reject && majority_rejects(p->rejections.size(), n)) {
    p->status = ProposalStatus::Rejected{RejectionReason::MajorityRejected{}};
    events.push_back(GovernanceEvent::StatusChanged{id, p->status});
  }
  return StatusOutcome{p->status, std::move(events)};
}

GovernanceResult<StatusOutcome> MajorityVoteEngine::approve(const ProposalId& id, const did::DID& voter,
                                                            const GovernanceContext& ctx, util::ByteView signing_key) {
  return vote(id, voter, VoteType::Approve, ctx, signing_key);
}

GovernanceResult<StatusOutcome> MajorityVoteEngine::reject(const ProposalId& id, const did::DID& voter,
                                                           const GovernanceContext& ctx, util::ByteView signing_key) {
  return vote(id, voter, VoteType::Reject, ctx, signing_key);
}

GovernanceModelConfig MajorityVoteEngine::model_config() const {
  return GovernanceModelConfig::Majority{voting_window_secs_, min_participation_bps_};
}

}  // namespace qor::protocol::context::governance
