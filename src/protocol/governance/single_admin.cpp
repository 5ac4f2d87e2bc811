#include "protocol/governance/single_admin.h"

#include <utility>

#include "protocol/governance/vote.h"

namespace qor::protocol::context::governance {

SingleAdminEngine::SingleAdminEngine(did::DID admin_did, KeyResolver key_resolver)
    : admin_did_(std::move(admin_did)), key_resolver_(std::move(key_resolver)) {}

GovernanceResult<ProposeOutcome> SingleAdminEngine::propose(const did::DID& proposer, GovernanceAction action,
                                                            const GovernanceContext& ctx,
                                                            util::ByteView signing_key) {
  if (proposer != admin_did_) return tl::unexpected(GovernanceError::not_admin());
  auto action_json = to_canonical_json(action);
  if (!action_json) return tl::unexpected(GovernanceError::serialization(action_json.error()));
  const ProposalId id = compute_proposal_id(ctx.context_id, proposer.as_str(), *action_json, ctx.now);
  if (proposals_.contains(id)) return tl::unexpected(GovernanceError::duplicate_proposal(proposal_id_hex(id)));

  auto vote = sign_vote(id, VoteType::Approve, proposer.as_str(), ctx.now, signing_key);
  if (!vote) return tl::unexpected(vote.error());
  // The vote must verify under the admin's published key, so a caller cannot
  // act as the admin with a key of its own.
  std::optional<did::PublicKey> key;
  if (key_resolver_) key = key_resolver_(proposer, did::SigningKeyId::Active);
  if (!key) return tl::unexpected(GovernanceError::unknown_voter(proposer.as_str()));
  if (!verify_vote(id, *vote, *key)) {
    return tl::unexpected(GovernanceError::invalid_signature(proposer.as_str(), proposal_id_hex(id)));
  }

  GovernanceProposal p;
  p.proposal_id = id;
  p.context_id = ctx.context_id;
  p.proposer_did = proposer;
  p.action = std::move(action);
  p.status = ProposalStatus::Approved{};
  p.created_at = ctx.now;
  p.voting_deadline = ctx.now;
  p.approvals.push_back(std::move(*vote));
  p.created_at_epoch = ctx.epoch;

  GovernanceEvents events;
  events.push_back(GovernanceEvent::ProposalCreated{id, ctx.now, p.action, proposer});
  events.push_back(GovernanceEvent::VoteCast{VoteType::Approve, id, proposer});
  events.push_back(GovernanceEvent::StatusChanged{id, ProposalStatus::Approved{}});
  proposals_.emplace(id, p);
  return ProposeOutcome{std::move(p), std::move(events)};
}

GovernanceResult<StatusOutcome> SingleAdminEngine::admin_only(const ProposalId& id, const did::DID& voter) const {
  auto it = proposals_.find(id);
  if (it == proposals_.end()) return tl::unexpected(GovernanceError::proposal_not_found(proposal_id_hex(id)));
  if (voter != admin_did_) {
    return tl::unexpected(GovernanceError::not_eligible("only the admin can act in single-admin governance"));
  }
  return StatusOutcome{it->second.status, {}};
}

GovernanceResult<StatusOutcome> SingleAdminEngine::approve(const ProposalId& id, const did::DID& voter,
                                                           const GovernanceContext&, util::ByteView) {
  return admin_only(id, voter);
}

GovernanceResult<StatusOutcome> SingleAdminEngine::reject(const ProposalId& id, const did::DID& voter,
                                                          const GovernanceContext&, util::ByteView) {
  return admin_only(id, voter);
}

GovernanceModelConfig SingleAdminEngine::model_config() const {
  return GovernanceModelConfig::SingleAdmin{admin_did_};
}

std::vector<did::DID> SingleAdminEngine::eligible_voters() const { return {admin_did_}; }

CosignatureRequirements SingleAdminEngine::checkpoint_cosignature_requirements() const { return {}; }

GovernanceResult<CheckpointAttestationStatus> SingleAdminEngine::validate_checkpoint_cosignatures(
    std::span<const CosignedCheckpoint> cosignatures, const Hash32& digest) const {
  return governance::validate_checkpoint_cosignatures(cosignatures, digest,
                                                      CosignatureRequirement::single_admin_model(), {});
}

}  // namespace qor::protocol::context::governance
