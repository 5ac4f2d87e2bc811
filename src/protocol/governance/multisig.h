#pragma once
// The threshold (multi-signature) engine. A signer proposes and approves in
// the same step; the proposal is approved once `threshold` signers have
// approved, rejected once so many have rejected that the threshold is out of
// reach (more than signers - threshold), and expires when its voting window
// ends first. Votes are refused from the deadline on and may be withdrawn
// while the window is open. Departures shorten the signer list; the
// threshold never changes. Checkpoints need `threshold` cosignatures.
// Outsiders are NotEligible "proposer is not in the signer set" / "voter is
// not in the signer set"; with a threshold of 1 a proposal comes back
// Approved.
#include "protocol/governance/voting_engine.h"

namespace qor::protocol::context::governance {

class ThresholdEngine final : public StrictVotingEngine {
 public:
  // InvalidConfig, in this order: "signers must be non-empty"; "threshold
  // must be in [1, {signers}], got {threshold}"; the window outside
  // [300, 604800]. Repeated signers each count.
  static GovernanceResult<ThresholdEngine> create(std::vector<did::DID> signers, std::uint32_t threshold,
                                                  std::uint64_t voting_window_secs, KeyResolver key_resolver);

  GovernanceModelConfig model_config() const override;
  std::uint32_t threshold() const { return threshold_; }

 private:
  ThresholdEngine(std::vector<did::DID> signers, std::uint32_t threshold, std::uint64_t window, KeyResolver resolver);
  std::optional<ProposalStatus> decide(const GovernanceProposal& p, std::uint64_t now) const override;
  std::uint64_t required_cosignatures() const override { return threshold_; }

  std::uint32_t threshold_ = 0;
};

}  // namespace qor::protocol::context::governance
