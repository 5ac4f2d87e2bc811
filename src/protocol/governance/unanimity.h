#pragma once
// The engine of a context that decides by unanimity. A voter proposes and
// approves in the same step; the proposal is approved when every voter on
// the list has approved it, rejected by the first rejection, and expires when
// its voting window ends first. Votes are refused from the deadline on and
// may be withdrawn while the window is open; every voter must cosign a
// checkpoint. Outsiders are NotEligible "proposer is not in the voter set" /
// "voter is not in the voter set".
#include "protocol/governance/voting_engine.h"

namespace qor::protocol::context::governance {

class UnanimityEngine final : public StrictVotingEngine {
 public:
  // InvalidConfig: "voters must be non-empty", then the window outside
  // [300, 604800].
  static GovernanceResult<UnanimityEngine> create(std::vector<did::DID> voters, std::uint64_t voting_window_secs,
                                                  KeyResolver key_resolver);

  GovernanceModelConfig model_config() const override;

 private:
  UnanimityEngine(std::vector<did::DID> voters, std::uint64_t window, KeyResolver resolver);
  std::optional<ProposalStatus> decide(const GovernanceProposal& p, std::uint64_t now) const override;
  std::uint64_t required_cosignatures() const override { return voters_.size(); }
};

}  // namespace qor::protocol::context::governance
