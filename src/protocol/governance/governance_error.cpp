#include "protocol/governance/governance_error.h"

namespace qor::protocol::context::governance {

std::string_view kind_name(GovernanceErrorKind kind) {
  switch (kind) {
    case GovernanceErrorKind::NotAdmin: return "NotAdmin";
    case GovernanceErrorKind::NotEligible: return "NotEligible";
    case GovernanceErrorKind::ProposalNotFound: return "ProposalNotFound";
    case GovernanceErrorKind::NotPending: return "NotPending";
    case GovernanceErrorKind::AlreadyVoted: return "AlreadyVoted";
    case GovernanceErrorKind::Serialization: return "Serialization";
    case GovernanceErrorKind::DuplicateProposal: return "DuplicateProposal";
    case GovernanceErrorKind::InvalidConfig: return "InvalidConfig";
    case GovernanceErrorKind::VotingWindowExpired: return "VotingWindowExpired";
    case GovernanceErrorKind::NotSupported: return "NotSupported";
    case GovernanceErrorKind::SigningFailed: return "SigningFailed";
    case GovernanceErrorKind::VerificationFailed: return "VerificationFailed";
    case GovernanceErrorKind::InvalidSignature: return "InvalidSignature";
    case GovernanceErrorKind::UnknownVoter: return "UnknownVoter";
  }
  return "";
}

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
    case GovernanceErrorKind::NotSupported: return "operation not supported: " + detail;
    case GovernanceErrorKind::SigningFailed: return "vote signing failed: " + detail;
    case GovernanceErrorKind::VerificationFailed: return "vote verification failed: " + detail;
    case GovernanceErrorKind::InvalidSignature:
      return "invalid vote signature: voter " + detail + " on proposal " + detail2;
    case GovernanceErrorKind::UnknownVoter: return "unknown voter: cannot resolve public key for DID " + detail;
  }
  return detail;
}

std::ostream& operator<<(std::ostream& os, const GovernanceError& e) { return os << e.message(); }

}  // namespace qor::protocol::context::governance
