#include "protocol/trust/trust_error.h"

namespace qor::protocol::trust {
namespace {

TrustError make(TrustError::Kind k, std::string s1 = {}, std::string s2 = {}, std::string s3 = {},
                std::uint64_t n1 = 0, std::uint64_t n2 = 0) {
  TrustError e{k};
  e.s1 = std::move(s1);
  e.s2 = std::move(s2);
  e.s3 = std::move(s3);
  e.n1 = n1;
  e.n2 = n2;
  return e;
}

// Debug form of an optional text: None, or Some("...") with quotes and
// backslashes escaped.
std::string debug_optional(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  for (char c : *v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

}  // namespace

using K = TrustError::Kind;

TrustError TrustError::no_events_found(std::string d) { return make(K::NoEventsFound, std::move(d)); }
TrustError TrustError::empty_event_log() { return make(K::EmptyEventLog); }
TrustError TrustError::invalid_event_data(std::uint64_t seq, std::string r) {
  return make(K::InvalidEventData, std::move(r), {}, {}, seq);
}
TrustError TrustError::attestation_signature_invalid(std::string id, std::string r) {
  return make(K::AttestationSignatureInvalid, std::move(id), std::move(r));
}
TrustError TrustError::attestation_expired(std::string id, std::uint64_t at) {
  return make(K::AttestationExpired, std::move(id), {}, {}, at);
}
TrustError TrustError::attestation_revoked(std::string id, std::uint64_t at) {
  return make(K::AttestationRevoked, std::move(id), {}, {}, at);
}
TrustError TrustError::revoked_by_mismatch(std::string id, std::string by, std::string issuer) {
  return make(K::RevokedByMismatch, std::move(id), std::move(by), std::move(issuer));
}
TrustError TrustError::evidence_invalid(std::string id, std::string r) {
  return make(K::EvidenceInvalid, std::move(id), std::move(r));
}
TrustError TrustError::challenge_id_mismatch(std::string e, std::string g) {
  return make(K::ChallengeIdMismatch, std::move(e), std::move(g));
}
TrustError TrustError::responder_mismatch(std::string e, std::string g) {
  return make(K::ResponderMismatch, std::move(e), std::move(g));
}
TrustError TrustError::outside_freshness_window(std::string id, std::uint64_t t, std::uint64_t c) {
  return make(K::OutsideFreshnessWindow, std::move(id), {}, {}, t, c);
}
TrustError TrustError::challenge_signature_invalid(std::string id, std::string r) {
  return make(K::ChallengeSignatureInvalid, std::move(id), std::move(r));
}
TrustError TrustError::challenge_signing_failed(std::string r) { return make(K::ChallengeSigningFailed, std::move(r)); }
TrustError TrustError::canonicalization_failed(std::string r) { return make(K::CanonicalizationFailed, std::move(r)); }
TrustError TrustError::unrecognized_capability_uri(std::string u) {
  return make(K::UnrecognizedCapabilityUri, std::move(u));
}
TrustError TrustError::invalid_challenge_parameters(std::string c, std::string r) {
  return make(K::InvalidChallengeParameters, std::move(c), std::move(r));
}
TrustError TrustError::system_capability_not_challengeable(std::string c) {
  return make(K::SystemCapabilityNotChallengeable, std::move(c));
}
TrustError TrustError::request_signature_invalid(std::string r) {
  return make(K::RequestSignatureInvalid, std::move(r));
}
TrustError TrustError::verifier_signature_invalid(std::string id, std::string r) {
  return make(K::VerifierSignatureInvalid, std::move(id), std::move(r));
}
TrustError TrustError::verification_expired(std::string id, std::uint64_t at, std::uint64_t now) {
  return make(K::VerificationExpired, std::move(id), {}, {}, at, now);
}
TrustError TrustError::verification_context_mismatch(std::string id, std::optional<std::string> record,
                                                      std::string expected) {
  auto e = make(K::VerificationContextMismatch, std::move(id), std::move(expected));
  e.record_context = std::move(record);
  return e;
}
TrustError TrustError::verification_subject_mismatch(std::string id, std::string record, std::string expected) {
  return make(K::VerificationSubjectMismatch, std::move(id), std::move(record), std::move(expected));
}
TrustError TrustError::not_a_member(std::string d) { return make(K::NotAMember, std::move(d)); }
TrustError TrustError::profile_not_opted_in(std::string d) { return make(K::ProfileNotOptedIn, std::move(d)); }
TrustError TrustError::store(std::string r) { return make(K::Store, std::move(r)); }

std::string TrustError::to_string() const {
  using std::to_string;
  switch (kind) {
    case K::NoEventsFound: return "no events found for subject DID: " + s1;
    case K::EmptyEventLog: return "event log is empty";
    case K::InvalidEventData: return "invalid event data at sequence " + to_string(n1) + ": " + s1;
    case K::AttestationSignatureInvalid: return "attestation " + s1 + ": signature invalid: " + s2;
    case K::AttestationExpired: return "attestation " + s1 + ": expired at " + to_string(n1);
    case K::AttestationRevoked: return "attestation " + s1 + ": revoked at " + to_string(n1);
    case K::RevokedByMismatch:
      return "attestation " + s1 + ": revoked_by '" + s2 + "' does not match issuer '" + s3 + "'";
    case K::EvidenceInvalid: return "attestation " + s1 + ": evidence invalid: " + s2;
    case K::ChallengeIdMismatch: return "challenge ID mismatch: expected " + s1 + ", got " + s2;
    case K::ResponderMismatch: return "challenge responder mismatch: expected " + s1 + ", got " + s2;
    case K::OutsideFreshnessWindow:
      return "challenge " + s1 + ": outside freshness window (timeout " + to_string(n1) + "s, completed at " +
             to_string(n2) + ")";
    case K::ChallengeSignatureInvalid: return "challenge " + s1 + ": signature invalid: " + s2;
    case K::ChallengeSigningFailed: return "challenge signing failed: " + s1;
    case K::CanonicalizationFailed: return "canonicalization failed: " + s1;
    case K::UnrecognizedCapabilityUri: return "unknown challenge capability URI: " + s1;
    case K::InvalidChallengeParameters: return "invalid challenge parameters for " + s1 + ": " + s2;
    case K::SystemCapabilityNotChallengeable:
      return "system capability '" + s1 +
             "' is not challengeable \xE2\x80\x94 system capabilities are feature flags, not testable capabilities";
    case K::RequestSignatureInvalid: return "challenge request signature invalid: " + s1;
    case K::VerifierSignatureInvalid: return "challenge verification " + s1 + ": verifier signature invalid: " + s2;
    case K::VerificationExpired:
      return "challenge verification " + s1 + ": expired at " + to_string(n1) + " (now " + to_string(n2) + ")";
    case K::VerificationContextMismatch:
      return "challenge verification " + s1 + ": context mismatch (record " + debug_optional(record_context) +
             ", expected " + s2 + ")";
    case K::VerificationSubjectMismatch:
      return "challenge verification " + s1 + ": subject mismatch (record " + s2 + ", expected " + s3 + ")";
    case K::NotAMember: return "DID is not a member of this context: " + s1;
    case K::ProfileNotOptedIn: return "member has not opted in to participation profile publication: " + s1;
    case K::Store: return "store error: " + s1;
  }
  return {};
}

}  // namespace qor::protocol::trust
