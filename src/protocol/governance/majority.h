#pragma once
// The engine of a context governed by majority vote. Any eligible voter
// proposes; every eligible voter approves or rejects each proposal once, with
// a signed vote. More than half of the voters approving approves at once; at
// least half of them (rounded up) rejecting rejects at once. When the voting
// window closes first, the votes cast decide, provided that participation
// reaches the floor in basis points of the voters: a quorum of
// ceil(n * min_participation_bps / 10000) votes. A tie rejects.
//
// The proposer's approval is not recorded by `propose`: the proposer votes
// like everyone else. A vote that arrives at or after the deadline is not
// taken; it settles the proposal instead. Votes cannot be withdrawn.
#include "protocol/governance/voting_engine.h"

namespace qor::protocol::context::governance {

class MajorityVoteEngine final : public VotingEngine {
 public:
  // InvalidConfig, checked in this order: "eligible voters must be
  // non-empty"; the window outside [300, 604800]; "min_participation_bps
  // must be in (0, 10000], got {bps}". Repeated voters each count.
  static GovernanceResult<MajorityVoteEngine> create(std::vector<did::DID> eligible_voters,
                                                     std::uint64_t voting_window_secs,
                                                     std::uint32_t min_participation_bps, KeyResolver key_resolver);

  // NotEligible "{did} is not an eligible voter"; Serialization;
  // DuplicateProposal. One ProposalCreated event; `signing_key` is unused.
  GovernanceResult<ProposeOutcome> propose(const did::DID& proposer, GovernanceAction action,
                                           const GovernanceContext& ctx, util::ByteView signing_key) override;
  GovernanceResult<StatusOutcome> approve(const ProposalId& id, const did::DID& voter, const GovernanceContext& ctx,
                                          util::ByteView signing_key) override;
  GovernanceResult<StatusOutcome> reject(const ProposalId& id, const did::DID& voter, const GovernanceContext& ctx,
                                         util::ByteView signing_key) override;
  GovernanceModelConfig model_config() const override;

  std::uint32_t min_participation_bps() const { return min_participation_bps_; }

 private:
  MajorityVoteEngine(std::vector<did::DID> voters, std::uint64_t window, std::uint32_t bps, KeyResolver resolver);
  std::optional<ProposalStatus> decide(const GovernanceProposal& p, std::uint64_t now) const override;
  // A strict majority of the voters.
  std::uint64_t required_cosignatures() const override;
  GovernanceResult<StatusOutcome> vote(const ProposalId& id, const did::DID& voter, VoteType type,
                                       const GovernanceContext& ctx, util::ByteView signing_key);

  std::uint32_t min_participation_bps_ = 0;
};

}  // namespace qor::protocol::context::governance
