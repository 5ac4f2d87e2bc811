#include "protocol/ucan/error.h"

#include <gtest/gtest.h>

#include "minting.h"

namespace qor::protocol::crypto::ucan {
namespace {

TEST(UcanError, EveryCaseHasItsWording) {
  using K = UcanError::Kind;
  struct Case {
    UcanError error;
    std::string text;
  } cases[] = {
      {UcanError::of(K::MalformedToken, "x"), "malformed token: x"},
      {UcanError::of(K::DeserializationFailed, "x"), "deserialization failed: x"},
      {UcanError::of(K::UnsupportedAlgorithm, "ES256"), "unsupported algorithm: expected EdDSA, got ES256"},
      {UcanError::of(K::UnsupportedVersion, "0.9.0"), "unsupported UCAN version: expected 0.10.0, got 0.9.0"},
      {UcanError::of(K::SignatureVerificationFailed), "signature verification failed"},
      {UcanError::of(K::InvalidIssuer, "a", "b"), "invalid issuer: expected a, got b"},
      {UcanError::of(K::AudienceMismatch, "a", "b"), "audience mismatch: expected a, got b"},
      {UcanError::of(K::ExpiryTooFar, "9"), "expiry too far in the future: 9s exceeds 24h maximum"},
      {UcanError::of(K::TokenExpired), "token expired"},
      {UcanError::of(K::TokenNotYetValid), "token not yet valid"},
      {UcanError::of(K::InvalidTimeRange, "5", "4"), "invalid time range: nbf (5) must be less than exp (4)"},
      {UcanError::of(K::NonceReused, "n"), "nonce reused: n"},
      {UcanError::of(K::NonceTooOld, "n"), "nonce too old: n"},
      {UcanError::of(K::NonceFromFuture, "n"), "nonce from the future: n"},
      {UcanError::of(K::InvalidNonceFormat, "d"), "invalid nonce format: d"},
      {UcanError::of(K::NonceTrackerFull, "3"), "nonce tracker full: capacity 3 reached with no expired entries to prune"},
      {UcanError::of(K::CapabilityOutsideCeiling, "a:b"), "capability outside ceiling: a:b"},
      {UcanError::of(K::CapabilityNotGranted, "u"), "capability not granted: u"},
      {UcanError::of(K::AttenuationViolation, "d"), "attenuation violation: d"},
      {UcanError::of(K::DelegationChainBroken, "d"), "delegation chain broken: d"},
      {UcanError::of(K::CircularDelegation, "d"), "circular delegation detected: d"},
      {UcanError::of(K::TokenRevoked, "id"), "token revoked: id"},
      {UcanError::of(K::KeyScopeMismatch, "#agent", "#active"), "key scope mismatch: token scoped to #agent but signed by #active"},
      {UcanError::of(K::SelfDelegationWithoutScope), "self-delegation (iss == aud) requires qor_key_scope in facts"},
      {UcanError::of(K::CategoryAViolation, "identity:x", "#agent"), "Category A violation: identity:x signed by agent key (kid=#agent)"},
      {UcanError::of(K::RevocationUnauthorized, "r"), "revocation unauthorized: r"},
      {UcanError::of(K::RevocationFailed, "r"), "revocation failed: r"},
      {UcanError::of(K::InvalidCapabilityUri, "m"), "invalid capability URI: m"},
      {UcanError::of(K::CaveatAttenuationViolation, "v"), "caveat attenuation violation: v"},
      {UcanError::of(K::CaveatTimeBoxViolation, "d"), "caveat time-box violation: d"},
  };
  static_assert(static_cast<int>(K::CaveatTimeBoxViolation) == 29);
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(CaveatResolvers, WhichCaveatsBindAToken) {
  testing::World w;
  InvocationCaveats own;
  own.max_calls = 2;
  auto t = w.mint({.iss = "a", .aud = "b", .nb = own});
  EXPECT_EQ(validate::TokenNbCaveatResolver{}.resolve_caveats(t), own);
  EXPECT_EQ(validate::NoCaveatResolver{}.resolve_caveats(t), std::nullopt);
  auto held = validate::InMemoryCaveatResolver::make();
  EXPECT_EQ(held.resolve_caveats(t), std::nullopt);
  InvocationCaveats other;
  other.max_calls = 1;
  held.insert(revoke::compute_revocation_cid(t.raw), other);
  EXPECT_EQ(held.resolve_caveats(t), other);
}

}  // namespace
}  // namespace qor::protocol::crypto::ucan
