#pragma once
// What the three voting engines (majority, unanimity, threshold) share: a
// fixed list of voters that only departures shorten, a voting window, the
// table of every proposal taken, vote signing and verification against the
// voter's published key, departures, invalidation and checkpoint
// cosignatures. Each engine supplies its resolution rule and its own votes.
//
// The proposal table is ordered by id, so listings are the same in every
// process and no input can degrade its lookups. Every operation checks
// before it changes anything: a failure leaves the engine as it was.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/governance/engine.h"
#include "protocol/governance/proposal_table.h"

namespace qor::protocol::context::governance {

inline constexpr std::uint64_t MIN_VOTING_WINDOW_SECS = 300;
inline constexpr std::uint64_t MAX_VOTING_WINDOW_SECS = 604'800;

// "voting_window_secs must be in [300, 604800], got {secs}", or nothing.
std::optional<GovernanceError> check_voting_window(std::uint64_t secs);

class VotingEngine : public TabledEngine {
 public:
  std::vector<did::DID> eligible_voters() const override { return voters_; }
  // Cosigners in list order: in the voter list, each once, with a resolvable
  // key, a 64-byte signature verifying over the digest under strict Ed25519.
  // No cosignatures: PartiallyAttested, unless nobody's cosignature is
  // required (FullyAttested).
  GovernanceResult<CheckpointAttestationStatus> validate_checkpoint_cosignatures(
      std::span<const CosignedCheckpoint> cosignatures, const Hash32& digest) const override;
  // Settles the proposal when its rule decides it at `ctx.now`.
  GovernanceResult<StatusOutcome> resolve(const ProposalId& id, const GovernanceContext& ctx) override;
  // Drops the departed member's votes on a pending proposal and the member
  // from the voter list, then runs the rule.
  GovernanceResult<DepartureOutcome> remove_departed_voter(const ProposalId& id, const did::DID& departed,
                                                           const GovernanceContext& ctx) override;
  // The voters, and required_cosignatures() of them.
  CosignatureRequirements checkpoint_cosignature_requirements() const override;

  std::uint64_t voting_window_secs() const { return voting_window_secs_; }

 protected:
  // `set_name`: how cosignature errors name the voter list ("voter set").
  VotingEngine(std::vector<did::DID> voters, std::uint64_t voting_window_secs, KeyResolver key_resolver,
               std::string_view set_name);

  // The status the rule gives a pending proposal at `now`, or nothing while
  // it stays pending.
  virtual std::optional<ProposalStatus> decide(const GovernanceProposal& p, std::uint64_t now) const = 0;
  // Cosignatures that make a checkpoint fully attested.
  virtual std::uint64_t required_cosignatures() const = 0;

  bool is_voter(const did::DID& did) const;
  static bool has_voted(const GovernanceProposal& p, const did::DID& voter);

  // The resolution rule: ProposalNotFound; a decided proposal's status with
  // no events; else the rule's new status with one StatusChanged event, or
  // Pending and no events.
  GovernanceResult<StatusOutcome> resolve_proposal(const ProposalId& id, std::uint64_t now);

  // Canonical JSON of the action, the id, and DuplicateProposal.
  GovernanceResult<ProposalId> new_proposal_id(const did::DID& proposer, const GovernanceAction& action,
                                               const GovernanceContext& ctx) const;
  // A pending proposal with empty vote lists and the deadline now + window
  // (saturating).
  GovernanceProposal new_proposal(const ProposalId& id, const did::DID& proposer, GovernanceAction action,
                                  const GovernanceContext& ctx) const;
  // Signs the vote, then verifies it against the voter's active key:
  // sign_vote's errors, UnknownVoter, InvalidSignature.
  GovernanceResult<SignedVote> signed_vote(const ProposalId& id, VoteType type, const did::DID& voter,
                                           std::uint64_t now, util::ByteView signing_key) const;
  // Appends the vote and runs the full resolution rule: VoteCast, then the
  // rule's event if any.
  StatusOutcome push_and_resolve(const ProposalId& id, SignedVote vote, std::uint64_t now);

  // The unanimity and threshold forms: the proposer's own approval is signed
  // and recorded, then the rule runs. `not_proposer`: the NotEligible detail.
  GovernanceResult<ProposeOutcome> propose_with_approval(const did::DID& proposer, GovernanceAction action,
                                                         const GovernanceContext& ctx, util::ByteView signing_key,
                                                         std::string_view not_proposer);
  // A vote refused from the deadline on (VotingWindowExpired); `not_voter`:
  // the NotEligible detail.
  GovernanceResult<StatusOutcome> strict_vote(const ProposalId& id, const did::DID& voter, VoteType type,
                                              const GovernanceContext& ctx, util::ByteView signing_key,
                                              std::string_view not_voter);
  GovernanceResult<StatusOutcome> strict_withdraw(const ProposalId& id, const did::DID& voter,
                                                  const GovernanceContext& ctx, std::string_view not_voter);
  std::vector<did::DID> voters_;
  std::uint64_t voting_window_secs_ = 0;
  KeyResolver key_resolver_;
  std::string set_name_;
};

// The unanimity and threshold forms: a member of the set proposes and
// approves in one step; votes are refused from the deadline on and may be
// withdrawn while the window is open. An outsider is NotEligible "proposer is
// not in the {set}" or "voter is not in the {set}".
class StrictVotingEngine : public VotingEngine {
 public:
  GovernanceResult<ProposeOutcome> propose(const did::DID& proposer, GovernanceAction action,
                                           const GovernanceContext& ctx, util::ByteView signing_key) override;
  GovernanceResult<StatusOutcome> approve(const ProposalId& id, const did::DID& voter, const GovernanceContext& ctx,
                                          util::ByteView signing_key) override;
  GovernanceResult<StatusOutcome> reject(const ProposalId& id, const did::DID& voter, const GovernanceContext& ctx,
                                         util::ByteView signing_key) override;
  // Removes the voter's votes; the status is not re-evaluated.
  GovernanceResult<StatusOutcome> withdraw_vote(const ProposalId& id, const did::DID& voter,
                                                const GovernanceContext& ctx) override;

 protected:
  using VotingEngine::VotingEngine;
};

}  // namespace qor::protocol::context::governance
