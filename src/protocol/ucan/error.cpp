#include "protocol/ucan/error.h"

namespace qor::protocol::crypto::ucan {

std::string UcanError::to_string() const {
  switch (kind) {
    case Kind::MalformedToken: return "malformed token: " + detail;
    case Kind::DeserializationFailed: return "deserialization failed: " + detail;
    case Kind::UnsupportedAlgorithm: return "unsupported algorithm: expected EdDSA, got " + detail;
    case Kind::UnsupportedVersion: return "unsupported UCAN version: expected 0.10.0, got " + detail;
    case Kind::SignatureVerificationFailed: return "signature verification failed";
    case Kind::InvalidIssuer: return "invalid issuer: expected " + detail + ", got " + detail2;
    case Kind::AudienceMismatch: return "audience mismatch: expected " + detail + ", got " + detail2;
    case Kind::ExpiryTooFar: return "expiry too far in the future: " + detail + "s exceeds 24h maximum";
    case Kind::TokenExpired: return "token expired";
    case Kind::TokenNotYetValid: return "token not yet valid";
    case Kind::InvalidTimeRange:
      return "invalid time range: nbf (" + detail + ") must be less than exp (" + detail2 + ")";
    case Kind::NonceReused: return "nonce reused: " + detail;
    case Kind::NonceTooOld: return "nonce too old: " + detail;
    case Kind::NonceFromFuture: return "nonce from the future: " + detail;
    case Kind::InvalidNonceFormat: return "invalid nonce format: " + detail;
    case Kind::NonceTrackerFull:
      return "nonce tracker full: capacity " + detail + " reached with no expired entries to prune";
    case Kind::CapabilityOutsideCeiling: return "capability outside ceiling: " + detail;
    case Kind::CapabilityNotGranted: return "capability not granted: " + detail;
    case Kind::AttenuationViolation: return "attenuation violation: " + detail;
    case Kind::DelegationChainBroken: return "delegation chain broken: " + detail;
    case Kind::CircularDelegation: return "circular delegation detected: " + detail;
    case Kind::TokenRevoked: return "token revoked: " + detail;
    case Kind::KeyScopeMismatch: return "key scope mismatch: token scoped to " + detail + " but signed by " + detail2;
    case Kind::SelfDelegationWithoutScope: return "self-delegation (iss == aud) requires qor_key_scope in facts";
    case Kind::CategoryAViolation:
      return "Category A violation: " + detail + " signed by agent key (kid=" + detail2 + ")";
    case Kind::RevocationUnauthorized: return "revocation unauthorized: " + detail;
    case Kind::RevocationFailed: return "revocation failed: " + detail;
    case Kind::InvalidCapabilityUri: return "invalid capability URI: " + detail;
    case Kind::CaveatAttenuationViolation: return "caveat attenuation violation: " + detail;
    case Kind::CaveatTimeBoxViolation: return "caveat time-box violation: " + detail;
    case Kind::IssuerNonceLimit: return "nonce limit reached for issuer " + detail + ": " + detail2 + " live nonces";
  }
  return detail;
}

}  // namespace qor::protocol::crypto::ucan
