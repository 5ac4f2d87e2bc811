#pragma once
// The interface of the governance engines. A context decides its governance
// actions through exactly one engine, chosen by its governance model; the
// runtime holds it in the context's state, builds a GovernanceContext for each
// call and turns the returned events into context events. Engines do no input
// or output, read no clock and never block.
//
// Every operation returns its result with the events it produced, in order, or
// a GovernanceError; a failed operation leaves the engine as it was. Proposals
// are never removed, and a proposal leaves Pending at most once.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "protocol/governance/action.h"
#include "protocol/governance/checkpoint.h"
#include "protocol/governance/governance_error.h"
#include "protocol/governance/proposal.h"
#include "protocol/governance/records.h"

namespace qor::protocol::context::governance {

// The engine's view of the context for one call, built by the caller.
struct GovernanceContext {
  std::optional<std::uint64_t> epoch;  // the context's current MLS epoch, copied into new proposals
  std::string context_id;              // hashed into proposal ids byte for byte
  std::vector<std::pair<did::DID, std::string>> members;  // every member with its role name
  std::vector<did::DID> admins;                           // members whose role is "admin"
  std::uint64_t now = 0;                                  // seconds since the Unix epoch
};

// A DID's Ed25519 key, or nothing when unknown. Shared with the engine's
// creator and called from any thread; engines only ask for the active key.
using KeyResolver = std::function<std::optional<did::PublicKey>(const did::DID&, did::SigningKeyId)>;

namespace governance_event {
struct ProposalCreated {
  ProposalId proposal_id{};
  std::uint64_t voting_deadline = 0;
  GovernanceAction action;
  did::DID proposer;
  bool operator==(const ProposalCreated&) const = default;
};
struct VoteCast {
  VoteType vote = VoteType::Approve;
  ProposalId proposal_id{};
  did::DID voter;
  bool operator==(const VoteCast&) const = default;
};
// Produced by the runtime's governance lifecycle, never by an engine.
struct VoteWithdrawn {
  ProposalId proposal_id{};
  did::DID voter;
  bool operator==(const VoteWithdrawn&) const = default;
};
struct StatusChanged {
  ProposalId proposal_id{};
  ProposalStatus status;
  bool operator==(const StatusChanged&) const = default;
};
// Runtime only: voting is stuck; the texts say why.
struct DeadlockDetected {
  DeadlockJustification justification;
  std::vector<std::string> details;
  bool operator==(const DeadlockDetected&) const = default;
};
// Runtime only: two approved proposals conflict, and a conflict was settled.
struct ConflictDetected {
  ProposalId proposal_a{};
  ProposalId proposal_b{};
  bool operator==(const ConflictDetected&) const = default;
};
struct ConflictResolved {
  ProposalId proposal_a{};
  ProposalId proposal_b{};
  bool operator==(const ConflictResolved&) const = default;
};
// Runtime only: an approved action took effect.
struct ActionExecuted {
  ProposalId proposal_id{};
  GovernanceAction action;
  did::DID executor;
  std::optional<std::uint64_t> resulting_epoch;
  bool operator==(const ActionExecuted&) const = default;
};
}  // namespace governance_event

struct GovernanceEvent
    : std::variant<governance_event::ProposalCreated, governance_event::VoteCast, governance_event::VoteWithdrawn,
                   governance_event::StatusChanged, governance_event::DeadlockDetected,
                   governance_event::ConflictDetected, governance_event::ConflictResolved,
                   governance_event::ActionExecuted> {
  using variant::variant;
  using ProposalCreated = governance_event::ProposalCreated;
  using VoteCast = governance_event::VoteCast;
  using VoteWithdrawn = governance_event::VoteWithdrawn;
  using StatusChanged = governance_event::StatusChanged;
  using DeadlockDetected = governance_event::DeadlockDetected;
  using ConflictDetected = governance_event::ConflictDetected;
  using ConflictResolved = governance_event::ConflictResolved;
  using ActionExecuted = governance_event::ActionExecuted;
};

using GovernanceEvents = std::vector<GovernanceEvent>;

struct ProposeOutcome {
  GovernanceProposal proposal;  // a copy of what the engine stored
  GovernanceEvents events;
};
struct StatusOutcome {
  ProposalStatus status;  // the proposal's status after the call
  GovernanceEvents events;
};
struct DepartureOutcome {
  std::optional<ProposalStatus> status;  // present when the removal decided the proposal
  GovernanceEvents events;
};
struct CosignatureRequirements {
  std::vector<did::DID> cosigners;  // who may cosign a governance checkpoint
  std::uint64_t required = 0;       // how many cosignatures make it fully attested
};

template <class T>
using GovernanceResult = tl::expected<T, GovernanceError>;

class GovernanceEngine {
 public:
  virtual ~GovernanceEngine() = default;

  // `signing_key`: the acting participant's Ed25519 key (64-byte secret or
  // 32-byte seed); its vote is verified against the voter's published key.
  virtual GovernanceResult<ProposeOutcome> propose(const did::DID& proposer, GovernanceAction action,
                                                   const GovernanceContext& ctx, util::ByteView signing_key) = 0;
  virtual GovernanceResult<StatusOutcome> approve(const ProposalId& id, const did::DID& voter,
                                                  const GovernanceContext& ctx, util::ByteView signing_key) = 0;
  virtual GovernanceResult<StatusOutcome> reject(const ProposalId& id, const did::DID& voter,
                                                 const GovernanceContext& ctx, util::ByteView signing_key) = 0;
  // Default: NotSupported "withdraw_vote is not supported by this governance model".
  virtual GovernanceResult<StatusOutcome> withdraw_vote(const ProposalId& id, const did::DID& voter,
                                                        const GovernanceContext& ctx);
  // Settles a proposal whose outcome is due. Default: NotSupported
  // "resolve is not supported by this governance model".
  virtual GovernanceResult<StatusOutcome> resolve(const ProposalId& id, const GovernanceContext& ctx);
  virtual GovernanceModelConfig model_config() const = 0;
  virtual std::vector<did::DID> eligible_voters() const = 0;
  virtual const GovernanceProposal* get_proposal(const ProposalId& id) const = 0;
  virtual std::vector<GovernanceProposal> list_proposals() const = 0;
  virtual std::vector<ProposalId> pending_proposal_ids() const = 0;
  // Default: succeeds with no status and no events, changing nothing.
  virtual GovernanceResult<DepartureOutcome> remove_departed_voter(const ProposalId& id, const did::DID& departed,
                                                                   const GovernanceContext& ctx);
  virtual GovernanceResult<GovernanceEvents> invalidate_proposal(const ProposalId& id, std::string reason) = 0;
  virtual CosignatureRequirements checkpoint_cosignature_requirements() const = 0;
  virtual GovernanceResult<CheckpointAttestationStatus> validate_checkpoint_cosignatures(
      std::span<const CosignedCheckpoint> cosignatures, const Hash32& digest) const = 0;
};

}  // namespace qor::protocol::context::governance
