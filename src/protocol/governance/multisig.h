#pragma once
// The threshold (multi-signature) engine. A signer proposes and approves in
// the same step; the proposal is approved once `threshold` signers have
// approved, rejected once so many have rejected that the threshold is out of
// reach (more than signers - threshold), and expires when its voting window
// ends first. Votes are refused from the deadline on and may be withdrawn
// while the window is open. Departures shorten the signer list; the
// threshold never changes.
#include "protocol/governance/voting_engine.h"

namespace qor::protocol::context::governance {

class ThresholdEngine final : public VotingEngine {
 public:
  // InvalidConfig, in this order: "signers must be non-empty"; "threshold
  // must be in [1, {signers}], got {threshold}"; the window outside
  // [300, 604800]. Repeated signers each count.
  static GovernanceResult<ThresholdEngine> create(std::vector<did::DID> signers, std::uint32_t threshold,
                                                  std::uint64_t voting_window_secs, KeyResolver key_resolver);

  // NotEligible "proposer is not in the signer set"; Serialization;
  // DuplicateProposal; the signing errors. With a threshold of 1 the
  // proposal comes back Approved.
  GovernanceResult<ProposeOutcome> propose(const did::DID& proposer, GovernanceAction action,
                                           const GovernanceContext& ctx, util::ByteView signing_key) override;
  GovernanceResult<StatusOutcome> approve(const ProposalId& id, const did::DID& voter, const GovernanceContext& ctx,
                                          util::ByteView signing_key) override;
  GovernanceResult<StatusOutcome> reject(const ProposalId& id, const did::DID& voter, const GovernanceContext& ctx,
                                         util::ByteView signing_key) override;
  GovernanceResult<StatusOutcome> withdraw_vote(const ProposalId& id, const did::DID& voter,
                                                const GovernanceContext& ctx) override;
  GovernanceModelConfig model_config() const override;
  GovernanceResult<DepartureOutcome> remove_departed_voter(const ProposalId& id, const did::DID& departed,
                                                           const GovernanceContext& ctx) override;
  // The signers, and `threshold` of them.
  CosignatureRequirements checkpoint_cosignature_requirements() const override;

  std::uint32_t threshold() const { return threshold_; }

 private:
  ThresholdEngine(std::vector<did::DID> signers, std::uint32_t threshold, std::uint64_t window, KeyResolver resolver);
  std::optional<ProposalStatus> decide(const GovernanceProposal& p, std::uint64_t now) const override;
  std::uint64_t required_cosignatures() const override { return threshold_; }

  std::uint32_t threshold_ = 0;
};

}  // namespace qor::protocol::context::governance
