#pragma once
// The engine of a context that decides by unanimity. A voter proposes and
// approves in the same step; the proposal is approved when every voter on
// the list has approved it, rejected by the first rejection, and expires when
// its voting window ends first. Votes are refused from the deadline on and
// may be withdrawn while the window is open.
#include "protocol/governance/voting_engine.h"

namespace qor::protocol::context::governance {

class UnanimityEngine final : public VotingEngine {
 public:
  // InvalidConfig: "voters must be non-empty", then the window outside
  // [300, 604800].
  static GovernanceResult<UnanimityEngine> create(std::vector<did::DID> voters, std::uint64_t voting_window_secs,
                                                  KeyResolver key_resolver);

  // NotEligible "proposer is not in the voter set"; Serialization;
  // DuplicateProposal; the signing errors. ProposalCreated, VoteCast and,
  // with a single voter, StatusChanged.
  GovernanceResult<ProposeOutcome> propose(const did::DID& proposer, GovernanceAction action,
                                           const GovernanceContext& ctx, util::ByteView signing_key) override;
  GovernanceResult<StatusOutcome> approve(const ProposalId& id, const did::DID& voter, const GovernanceContext& ctx,
                                          util::ByteView signing_key) override;
  GovernanceResult<StatusOutcome> reject(const ProposalId& id, const did::DID& voter, const GovernanceContext& ctx,
                                         util::ByteView signing_key) override;
  // Removes the voter's votes; the status is not re-evaluated.
  GovernanceResult<StatusOutcome> withdraw_vote(const ProposalId& id, const did::DID& voter,
                                                const GovernanceContext& ctx) override;
  GovernanceModelConfig model_config() const override;
  GovernanceResult<DepartureOutcome> remove_departed_voter(const ProposalId& id, const did::DID& departed,
                                                           const GovernanceContext& ctx) override;
  // Every voter must cosign.
  CosignatureRequirements checkpoint_cosignature_requirements() const override;

 private:
  UnanimityEngine(std::vector<did::DID> voters, std::uint64_t window, KeyResolver resolver);
  std::optional<ProposalStatus> decide(const GovernanceProposal& p, std::uint64_t now) const override;
  std::uint64_t required_cosignatures() const override { return voters_.size(); }
};

}  // namespace qor::protocol::context::governance
