#pragma once
// The error of governance operations: a fixed text per kind, with the detail
// the kind carries in place of its braces.
#include <cstdint>
#include <string>

namespace qor::protocol::context::governance {

enum class GovernanceErrorKind : std::uint8_t {
  NotAdmin,                   // "proposer is not the admin"
  NotEligible,                // "voter is not eligible: {}"
  ProposalNotFound,           // "proposal not found: {}"
  NotPending,                 // "proposal is not pending (current status: {})"
  AlreadyVoted,               // "voter has already voted on this proposal"
  Serialization,              // "serialization failed: {}"
  DuplicateProposal,          // "duplicate proposal: {}"
  InvalidConfig,              // "invalid governance config: {}"
  VotingWindowExpired,        // "voting window has expired for proposal: {}"
  Unsupported,                // "operation not supported: {}"
  VoteSigning,                // "vote signing failed: {}"
  VoteVerification,           // "vote verification failed: {}"
  InvalidVoteSignature,       // "invalid vote signature: voter {} on proposal {}"
  UnknownVoter,               // "unknown voter: cannot resolve public key for DID {}"
};

struct GovernanceError {
  GovernanceErrorKind kind = GovernanceErrorKind::InvalidConfig;
  std::string detail;   // the first placeholder's text
  std::string detail2;  // the second one (InvalidVoteSignature only)

  std::string message() const;
  bool operator==(const GovernanceError&) const = default;
};

}  // namespace qor::protocol::context::governance
