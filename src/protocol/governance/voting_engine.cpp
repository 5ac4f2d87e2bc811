#include "protocol/governance/voting_engine.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "crypto/signature.h"
#include "protocol/governance/vote.h"

namespace qor::protocol::context::governance {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void erase_votes_of(std::vector<SignedVote>& votes, const did::DID& who) {
  std::erase_if(votes, [&](const SignedVote& v) { return v.voter_did == who; });
}

}  // namespace

std::optional<GovernanceError> check_voting_window(std::uint64_t secs) {
  if (secs < MIN_VOTING_WINDOW_SECS || secs > MAX_VOTING_WINDOW_SECS) {
    return GovernanceError::invalid_config("voting_window_secs must be in [300, 604800], got " + std::to_string(secs));
  }
  return std::nullopt;
}

VotingEngine::VotingEngine(std::vector<did::DID> voters, std::uint64_t voting_window_secs, KeyResolver key_resolver,
                           std::string_view set_name)
    : voters_(std::move(voters)),
      voting_window_secs_(voting_window_secs),
      key_resolver_(std::move(key_resolver)),
      set_name_(set_name) {}

bool VotingEngine::is_voter(const did::DID& did) const {
  return std::find(voters_.begin(), voters_.end(), did) != voters_.end();
}

bool VotingEngine::has_voted(const GovernanceProposal& p, const did::DID& voter) {
  auto by = [&](const SignedVote& v) { return v.voter_did == voter; };
  return std::any_of(p.approvals.begin(), p.approvals.end(), by) ||
         std::any_of(p.rejections.begin(), p.rejections.end(), by);
}

GovernanceResult<CheckpointAttestationStatus> VotingEngine::validate_checkpoint_cosignatures(
    std::span<const CosignedCheckpoint> cosignatures, const Hash32& digest) const {
  const std::uint64_t required = required_cosignatures();
  if (cosignatures.empty()) {
    return required == 0 ? CheckpointAttestationStatus::FullyAttested : CheckpointAttestationStatus::PartiallyAttested;
  }
  for (std::size_t i = 0; i < cosignatures.size(); ++i) {
    const auto& who = cosignatures[i].signer_did;
    if (!is_voter(who)) {
      return tl::unexpected(GovernanceError::not_eligible("Cosigner " + who.as_str() + " not in " + set_name_));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (cosignatures[j].signer_did == who) {
        return tl::unexpected(GovernanceError::not_eligible("duplicate cosignature from " + who.as_str()));
      }
    }
    std::optional<did::PublicKey> key;
    if (key_resolver_) key = key_resolver_(who, did::SigningKeyId::Active);
    if (!key) {
      return tl::unexpected(GovernanceError::not_eligible("Cannot resolve public key for cosigner " + who.as_str()));
    }
    if (cosignatures[i].signature.size() != 64) {
      return tl::unexpected(GovernanceError::verification_failed("invalid signature length"));
    }
    if (auto ok = qor::crypto::verify_ed25519_signature(*key, digest, cosignatures[i].signature); !ok) {
      return tl::unexpected(GovernanceError::verification_failed(ok.error()));
    }
  }
  return cosignatures.size() < required ? CheckpointAttestationStatus::PartiallyAttested
                                        : CheckpointAttestationStatus::FullyAttested;
}

GovernanceResult<StatusOutcome> VotingEngine::resolve(const ProposalId& id, const GovernanceContext& ctx) {
  return resolve_proposal(id, ctx.now);
}

GovernanceResult<StatusOutcome> VotingEngine::resolve_proposal(const ProposalId& id, std::uint64_t now) {
  auto* p = find(id);
  if (!p) return tl::unexpected(GovernanceError::proposal_not_found(proposal_id_hex(id)));
  if (!p->status.is_pending()) return StatusOutcome{p->status, {}};
  auto decided = decide(*p, now);
  if (!decided) return StatusOutcome{ProposalStatus::Pending{}, {}};
  p->status = std::move(*decided);
  GovernanceEvents events;
  events.push_back(GovernanceEvent::StatusChanged{id, p->status});
  return StatusOutcome{p->status, std::move(events)};
}

GovernanceResult<ProposalId> VotingEngine::new_proposal_id(const did::DID& proposer, const GovernanceAction& action,
                                                           const GovernanceContext& ctx) const {
  auto action_json = to_canonical_json(action);
  if (!action_json) return tl::unexpected(GovernanceError::serialization(action_json.error()));
  const ProposalId id = compute_proposal_id(ctx.context_id, proposer.as_str(), *action_json, ctx.now);
  if (proposals_.contains(id)) return tl::unexpected(GovernanceError::duplicate_proposal(proposal_id_hex(id)));
  return id;
}

GovernanceProposal VotingEngine::new_proposal(const ProposalId& id, const did::DID& proposer, GovernanceAction action,
                                              const GovernanceContext& ctx) const {
  GovernanceProposal p;
  p.proposal_id = id;
  p.context_id = ctx.context_id;
  p.proposer_did = proposer;
  p.action = std::move(action);
  p.status = ProposalStatus::Pending{};
  p.created_at = ctx.now;
  p.voting_deadline = saturating_add(ctx.now, voting_window_secs_);
  p.created_at_epoch = ctx.epoch;
  return p;
}

GovernanceResult<SignedVote> VotingEngine::signed_vote(const ProposalId& id, VoteType type, const did::DID& voter,
                                                       std::uint64_t now, util::ByteView signing_key) const {
  auto vote = sign_vote(id, type, voter.as_str(), now, signing_key);
  if (!vote) return tl::unexpected(vote.error());
  std::optional<did::PublicKey> key;
  if (key_resolver_) key = key_resolver_(voter, did::SigningKeyId::Active);
  if (!key) return tl::unexpected(GovernanceError::unknown_voter(voter.as_str()));
  if (!verify_vote(id, *vote, *key)) {
    return tl::unexpected(GovernanceError::invalid_signature(voter.as_str(), proposal_id_hex(id)));
  }
  return std::move(*vote);
}

StatusOutcome VotingEngine::push_and_resolve(const ProposalId& id, SignedVote vote, std::uint64_t now) {
  auto* p = find(id);
  const VoteType type = vote.vote;
  const did::DID voter = vote.voter_did;
  (type == VoteType::Approve ? p->approvals : p->rejections).push_back(std::move(vote));
  GovernanceEvents events;
  events.push_back(GovernanceEvent::VoteCast{type, id, voter});
  auto resolved = resolve_proposal(id, now);  // the proposal exists: cannot fail
  for (auto& e : resolved->events) events.push_back(std::move(e));
  return StatusOutcome{std::move(resolved->status), std::move(events)};
}

GovernanceResult<ProposeOutcome> VotingEngine::propose_with_approval(const did::DID& proposer,
                                                                     GovernanceAction action,
                                                                     const GovernanceContext& ctx,
                                                                     util::ByteView signing_key,
                                                                     std::string_view not_proposer) {
  if (!is_voter(proposer)) return tl::unexpected(GovernanceError::not_eligible(std::string(not_proposer)));
  auto id = new_proposal_id(proposer, action, ctx);
  if (!id) return tl::unexpected(id.error());
  auto vote = signed_vote(*id, VoteType::Approve, proposer, ctx.now, signing_key);
  if (!vote) return tl::unexpected(vote.error());

  GovernanceProposal p = new_proposal(*id, proposer, std::move(action), ctx);
  p.approvals.push_back(std::move(*vote));
  GovernanceEvents events;
  events.push_back(GovernanceEvent::ProposalCreated{*id, p.voting_deadline, p.action, proposer});
  events.push_back(GovernanceEvent::VoteCast{VoteType::Approve, *id, proposer});
  proposals_.emplace(*id, std::move(p));
  auto resolved = resolve_proposal(*id, ctx.now);
  for (auto& e : resolved->events) events.push_back(std::move(e));
  return ProposeOutcome{proposals_.at(*id), std::move(events)};
}

GovernanceResult<StatusOutcome> VotingEngine::strict_vote(const ProposalId& id, const did::DID& voter, VoteType type,
                                                          const GovernanceContext& ctx, util::ByteView signing_key,
                                                          std::string_view not_voter) {
  if (!is_voter(voter)) return tl::unexpected(GovernanceError::not_eligible(std::string(not_voter)));
  const auto* p = find(id);
  if (!p) return tl::unexpected(GovernanceError::proposal_not_found(proposal_id_hex(id)));
  if (!p->status.is_pending()) return tl::unexpected(GovernanceError::not_pending(debug_text(p->status)));
  if (ctx.now >= p->voting_deadline) return tl::unexpected(GovernanceError::voting_window_expired(proposal_id_hex(id)));
  if (has_voted(*p, voter)) return tl::unexpected(GovernanceError::already_voted());
  auto vote = signed_vote(id, type, voter, ctx.now, signing_key);
  if (!vote) return tl::unexpected(vote.error());
  return push_and_resolve(id, std::move(*vote), ctx.now);
}

GovernanceResult<StatusOutcome> VotingEngine::strict_withdraw(const ProposalId& id, const did::DID& voter,
                                                              const GovernanceContext& ctx,
                                                              std::string_view not_voter) {
  if (!is_voter(voter)) return tl::unexpected(GovernanceError::not_eligible(std::string(not_voter)));
  auto* p = find(id);
  if (!p) return tl::unexpected(GovernanceError::proposal_not_found(proposal_id_hex(id)));
  if (!p->status.is_pending()) return tl::unexpected(GovernanceError::not_pending(debug_text(p->status)));
  if (ctx.now >= p->voting_deadline) return tl::unexpected(GovernanceError::voting_window_expired(proposal_id_hex(id)));
  if (!has_voted(*p, voter)) {
    return tl::unexpected(GovernanceError::not_eligible("voter has not voted on this proposal"));
  }
  erase_votes_of(p->approvals, voter);
  erase_votes_of(p->rejections, voter);
  return StatusOutcome{ProposalStatus::Pending{}, {}};
}

GovernanceResult<DepartureOutcome> VotingEngine::remove_departed_voter(const ProposalId& id,
                                                                       const did::DID& departed,
                                                                       const GovernanceContext& ctx) {
  auto* p = find(id);
  if (!p) return tl::unexpected(GovernanceError::proposal_not_found(proposal_id_hex(id)));
  if (!p->status.is_pending()) return DepartureOutcome{};
  erase_votes_of(p->approvals, departed);
  erase_votes_of(p->rejections, departed);
  std::erase(voters_, departed);
  auto resolved = resolve_proposal(id, ctx.now);
  if (resolved->status.is_pending()) return DepartureOutcome{};
  return DepartureOutcome{std::move(resolved->status), std::move(resolved->events)};
}

CosignatureRequirements VotingEngine::checkpoint_cosignature_requirements() const {
  return {voters_, required_cosignatures()};
}

GovernanceResult<ProposeOutcome> StrictVotingEngine::propose(const did::DID& proposer, GovernanceAction action,
                                                             const GovernanceContext& ctx,
                                                             util::ByteView signing_key) {
  return propose_with_approval(proposer, std::move(action), ctx, signing_key, "proposer is not in the " + set_name_);
}

GovernanceResult<StatusOutcome> StrictVotingEngine::approve(const ProposalId& id, const did::DID& voter,
                                                            const GovernanceContext& ctx, util::ByteView signing_key) {
  return strict_vote(id, voter, VoteType::Approve, ctx, signing_key, "voter is not in the " + set_name_);
}

GovernanceResult<StatusOutcome> StrictVotingEngine::reject(const ProposalId& id, const did::DID& voter,
                                                           const GovernanceContext& ctx, util::ByteView signing_key) {
  return strict_vote(id, voter, VoteType::Reject, ctx, signing_key, "voter is not in the " + set_name_);
}

GovernanceResult<StatusOutcome> StrictVotingEngine::withdraw_vote(const ProposalId& id, const did::DID& voter,
                                                                  const GovernanceContext& ctx) {
  return strict_withdraw(id, voter, ctx, "voter is not in the " + set_name_);
}

}  // namespace qor::protocol::context::governance
