#pragma once
// The error of the governance engines and of the vote functions: fourteen
// cases, each with a fixed user-facing text and the detail the case carries in
// place of its braces. Callers wrap it into their own errors by its text.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace qor::protocol::context::governance {

enum class GovernanceErrorKind : std::uint8_t {
  NotAdmin,             // "proposer is not the admin"
  NotEligible,          // "voter is not eligible: {}"
  ProposalNotFound,     // "proposal not found: {}"
  NotPending,           // "proposal is not pending (current status: {})"
  AlreadyVoted,         // "voter has already voted on this proposal"
  Serialization,        // "serialization failed: {}"
  DuplicateProposal,    // "duplicate proposal: {}"
  InvalidConfig,        // "invalid governance config: {}"
  VotingWindowExpired,  // "voting window has expired for proposal: {}"
  NotSupported,         // "operation not supported: {}"
  SigningFailed,        // "vote signing failed: {}"
  VerificationFailed,   // "vote verification failed: {}"
  InvalidSignature,     // "invalid vote signature: voter {} on proposal {}"
  UnknownVoter,         // "unknown voter: cannot resolve public key for DID {}"

  // Earlier names of four cases, kept for code written against them.
  Unsupported = NotSupported,
  VoteSigning = SigningFailed,
  VoteVerification = VerificationFailed,
  InvalidVoteSignature = InvalidSignature,
};

// The case's name ("NotAdmin", ...).
std::string_view kind_name(GovernanceErrorKind kind);

struct GovernanceError {
  GovernanceErrorKind kind = GovernanceErrorKind::InvalidConfig;
  std::string detail;   // the first placeholder's text
  std::string detail2;  // the second one (InvalidSignature: the proposal id)

  // The user-facing text; also the display form.
  std::string message() const;
  bool operator==(const GovernanceError&) const = default;

  static GovernanceError not_admin() { return {GovernanceErrorKind::NotAdmin, {}, {}}; }
  static GovernanceError not_eligible(std::string why) { return {GovernanceErrorKind::NotEligible, std::move(why), {}}; }
  // `proposal_hex`: the id as 64 lowercase hexadecimal characters.
  static GovernanceError proposal_not_found(std::string proposal_hex) {
    return {GovernanceErrorKind::ProposalNotFound, std::move(proposal_hex), {}};
  }
  // `status_debug`: the status's debug text (debug_text in records.h).
  static GovernanceError not_pending(std::string status_debug) {
    return {GovernanceErrorKind::NotPending, std::move(status_debug), {}};
  }
  static GovernanceError already_voted() { return {GovernanceErrorKind::AlreadyVoted, {}, {}}; }
  static GovernanceError serialization(std::string why) { return {GovernanceErrorKind::Serialization, std::move(why), {}}; }
  static GovernanceError duplicate_proposal(std::string proposal_hex) {
    return {GovernanceErrorKind::DuplicateProposal, std::move(proposal_hex), {}};
  }
  static GovernanceError invalid_config(std::string why) { return {GovernanceErrorKind::InvalidConfig, std::move(why), {}}; }
  static GovernanceError voting_window_expired(std::string proposal_hex) {
    return {GovernanceErrorKind::VotingWindowExpired, std::move(proposal_hex), {}};
  }
  static GovernanceError not_supported(std::string what) { return {GovernanceErrorKind::NotSupported, std::move(what), {}}; }
  static GovernanceError signing_failed(std::string why) { return {GovernanceErrorKind::SigningFailed, std::move(why), {}}; }
  static GovernanceError verification_failed(std::string why) {
    return {GovernanceErrorKind::VerificationFailed, std::move(why), {}};
  }
  static GovernanceError invalid_signature(std::string voter, std::string proposal_hex) {
    return {GovernanceErrorKind::InvalidSignature, std::move(voter), std::move(proposal_hex)};
  }
  static GovernanceError unknown_voter(std::string did) { return {GovernanceErrorKind::UnknownVoter, std::move(did), {}}; }
};

std::ostream& operator<<(std::ostream& os, const GovernanceError& e);

}  // namespace qor::protocol::context::governance
