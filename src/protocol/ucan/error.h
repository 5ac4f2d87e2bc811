#pragma once
// The one error of capability-token code: a case per failure, each with its
// fixed wording. Cases that quote one value keep it in `detail`; the few that
// quote two keep the second in `detail2` (numbers in decimal).
#include <cstdint>
#include <ostream>
#include <string>

namespace qor::protocol::crypto::ucan {

struct UcanError {
  enum class Kind {
    MalformedToken,              // "malformed token: {}"
    DeserializationFailed,       // "deserialization failed: {}"
    UnsupportedAlgorithm,        // "unsupported algorithm: expected EdDSA, got {}"
    UnsupportedVersion,          // "unsupported UCAN version: expected 0.10.0, got {}"
    SignatureVerificationFailed,  // "signature verification failed"
    InvalidIssuer,               // "invalid issuer: expected {}, got {}"
    AudienceMismatch,            // "audience mismatch: expected {}, got {}"
    ExpiryTooFar,                // "expiry too far in the future: {}s exceeds 24h maximum"
    TokenExpired,                // "token expired"
    TokenNotYetValid,            // "token not yet valid"
    InvalidTimeRange,            // "invalid time range: nbf ({}) must be less than exp ({})"
    NonceReused,                 // "nonce reused: {}"
    NonceTooOld,                 // "nonce too old: {}"
    NonceFromFuture,             // "nonce from the future: {}"
    InvalidNonceFormat,          // "invalid nonce format: {}"
    NonceTrackerFull,            // "nonce tracker full: capacity {} reached with no expired entries to prune"
    CapabilityOutsideCeiling,    // "capability outside ceiling: {}"
    CapabilityNotGranted,        // "capability not granted: {}"
    AttenuationViolation,        // "attenuation violation: {}"
    DelegationChainBroken,       // "delegation chain broken: {}"
    CircularDelegation,          // "circular delegation detected: {}"
    TokenRevoked,                // "token revoked: {}"
    KeyScopeMismatch,            // "key scope mismatch: token scoped to {} but signed by {}"
    SelfDelegationWithoutScope,  // "self-delegation (iss == aud) requires qor_key_scope in facts"
    CategoryAViolation,          // "Category A violation: {} signed by agent key (kid={})"
    RevocationUnauthorized,      // "revocation unauthorized: {}"
    RevocationFailed,            // "revocation failed: {}"
    InvalidCapabilityUri,        // "invalid capability URI: {}"
    CaveatAttenuationViolation,  // "caveat attenuation violation: {}"
    CaveatTimeBoxViolation,      // "caveat time-box violation: {}"
    IssuerNonceLimit,            // "nonce limit reached for issuer {}: {} live nonces"
  };
  Kind kind;
  std::string detail;
  std::string detail2;

  std::string to_string() const;
  bool operator==(const UcanError&) const = default;

  static UcanError malformed(std::string detail) { return {Kind::MalformedToken, std::move(detail), {}}; }
  static UcanError chain_broken(std::string detail) { return {Kind::DelegationChainBroken, std::move(detail), {}}; }
  static UcanError of(Kind kind, std::string detail = {}, std::string detail2 = {}) {
    return {kind, std::move(detail), std::move(detail2)};
  }
};

inline std::ostream& operator<<(std::ostream& os, const UcanError& e) { return os << e.to_string(); }

}  // namespace qor::protocol::crypto::ucan
