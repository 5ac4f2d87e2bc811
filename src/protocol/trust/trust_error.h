#pragma once
// The one error value of every trust operation (attestations, thresholds,
// challenges, the attestation cache). Callers report it by its display text.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace qor::protocol::trust {

struct TrustError {
  enum class Kind {
    NoEventsFound,
    EmptyEventLog,
    InvalidEventData,
    AttestationSignatureInvalid,
    AttestationExpired,
    AttestationRevoked,
    RevokedByMismatch,
    EvidenceInvalid,
    ChallengeIdMismatch,
    ResponderMismatch,
    OutsideFreshnessWindow,
    ChallengeSignatureInvalid,
    ChallengeSigningFailed,
    CanonicalizationFailed,
    UnrecognizedCapabilityUri,
    InvalidChallengeParameters,
    SystemCapabilityNotChallengeable,
    RequestSignatureInvalid,
    VerifierSignatureInvalid,
    VerificationExpired,
    VerificationContextMismatch,
    VerificationSubjectMismatch,
    NotAMember,
    ProfileNotOptedIn,
    Store,
  };
  Kind kind;
  // Text fields in placeholder order, then numbers in placeholder order.
  std::string s1, s2, s3;
  std::uint64_t n1 = 0, n2 = 0;
  std::optional<std::string> record_context;  // VerificationContextMismatch only

  static TrustError no_events_found(std::string subject_did);
  static TrustError empty_event_log();
  static TrustError invalid_event_data(std::uint64_t sequence, std::string reason);
  static TrustError attestation_signature_invalid(std::string attestation_id, std::string reason);
  static TrustError attestation_expired(std::string attestation_id, std::uint64_t expired_at);
  static TrustError attestation_revoked(std::string attestation_id, std::uint64_t revoked_at);
  static TrustError revoked_by_mismatch(std::string attestation_id, std::string revoked_by, std::string issuer);
  static TrustError evidence_invalid(std::string attestation_id, std::string reason);
  static TrustError challenge_id_mismatch(std::string expected, std::string got);
  static TrustError responder_mismatch(std::string expected, std::string got);
  static TrustError outside_freshness_window(std::string challenge_id, std::uint64_t timeout_secs,
                                             std::uint64_t completed_at);
  static TrustError challenge_signature_invalid(std::string challenge_id, std::string reason);
  static TrustError challenge_signing_failed(std::string reason);
  static TrustError canonicalization_failed(std::string reason);
  static TrustError unrecognized_capability_uri(std::string uri);
  static TrustError invalid_challenge_parameters(std::string capability, std::string reason);
  static TrustError system_capability_not_challengeable(std::string capability);
  static TrustError request_signature_invalid(std::string reason);
  static TrustError verifier_signature_invalid(std::string verification_id, std::string reason);
  static TrustError verification_expired(std::string verification_id, std::uint64_t expires_at, std::uint64_t now);
  static TrustError verification_context_mismatch(std::string verification_id,
                                                  std::optional<std::string> record_context,
                                                  std::string expected_context);
  static TrustError verification_subject_mismatch(std::string verification_id, std::string record_subject,
                                                  std::string expected_subject);
  static TrustError not_a_member(std::string did);
  static TrustError profile_not_opted_in(std::string did);
  static TrustError store(std::string reason);

  std::string to_string() const;
  bool operator==(const TrustError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TrustError& e) { return os << e.to_string(); }

}  // namespace qor::protocol::trust
