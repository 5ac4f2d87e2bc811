#include "protocol/governance/governance_error.h"

namespace qor::protocol::context::governance {

std::string GovernanceError::message() const {
  switch (kind) {
    case GovernanceErrorKind::NotAdmin: return "proposer is not the admin";
    case GovernanceErrorKind::NotEligible: return "voter is not eligible: " + detail;
    case GovernanceErrorKind::ProposalNotFound: return "proposal not found: " + detail;
    case GovernanceErrorKind::NotPending: return "proposal is not pending (current status: " + detail + ")";
    case GovernanceErrorKind::AlreadyVoted: return "voter has already voted on this proposal";
    case GovernanceErrorKind::Serialization: return "serialization failed: " + detail;
    case GovernanceErrorKind::DuplicateProposal: return "duplicate proposal: " + detail;
    case GovernanceErrorKind::InvalidConfig: return "invalid governance config: " + detail;
    case GovernanceErrorKind::VotingWindowExpired: return "voting window has expired for proposal: " + detail;
    case GovernanceErrorKind::Unsupported: return "operation not supported: " + detail;
    case GovernanceErrorKind::VoteSigning: return "vote signing failed: " + detail;
    case GovernanceErrorKind::VoteVerification: return "vote verification failed: " + detail;
    case GovernanceErrorKind::InvalidVoteSignature:
      return "invalid vote signature: voter " + detail + " on proposal " + detail2;
    case GovernanceErrorKind::UnknownVoter: return "unknown voter: cannot resolve public key for DID " + detail;
  }
  return detail;
}

}  // namespace qor::protocol::context::governance
