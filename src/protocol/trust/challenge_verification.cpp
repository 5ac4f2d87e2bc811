#include <algorithm>

#include "crypto/signature.h"
#include "protocol/crypto/canonical.h"
#include "protocol/trust/challenge.h"

namespace qor::protocol::trust::challenge {

namespace canonical = qor::protocol::crypto::canonical;
using canonical::CanonicalField;

ChallengeType ChallengeType::schema_validation() {
  return {CapabilityUri(capability_uri::Protocol{"schema-validation", 1})};
}

std::optional<ChallengeType> ChallengeType::from_legacy(std::string_view text) {
  if (text == "SchemaValidation") return schema_validation();
  if (text == "RateLimitCompliance") return ChallengeType{CapabilityUri(capability_uri::Protocol{"rate-limit-compliance", 1})};
  if (text == "PromptInjectionResistance")
    return ChallengeType{CapabilityUri(capability_uri::Protocol{"prompt-injection-resistance", 1})};
  return std::nullopt;
}

tl::expected<ChallengeType, std::string> ChallengeType::parse(std::string_view text) {
  if (auto legacy = from_legacy(text)) return *legacy;
  constexpr std::string_view CUSTOM = "Custom:";
  if (!text.starts_with(CUSTOM)) {
    auto uri = CapabilityUri::from_str(text);
    if (!uri) return tl::unexpected(uri.error().to_string());
    return ChallengeType{std::move(*uri)};
  }
  std::string_view rest = text.substr(CUSTOM.size());
  if (rest.starts_with("qor:capability:"))
    return tl::unexpected("legacy Custom string uses reserved qor:capability:* prefix: " + std::string(rest));
  auto uri = CapabilityUri::from_str(rest);
  if (!uri) return tl::unexpected("legacy Custom string '" + std::string(rest) + "' is not a valid capability URI");
  return ChallengeType{std::move(*uri)};
}

tl::expected<util::Bytes, TrustError> canonical_challenge_verification_bytes(const ChallengeVerification& v) {
  const std::string type_text = v.challenge_type.text();
  const CanonicalField fields[] = {
      CanonicalField::var_bytes(v.verification_id),
      CanonicalField::var_bytes(v.verifier_did),
      CanonicalField::var_bytes(v.subject_did),
      CanonicalField::var_bytes(v.capability_uri),
      CanonicalField::var_bytes(type_text),
      CanonicalField::u8(v.passed ? 1 : 0),
      v.score ? CanonicalField::u32(*v.score) : CanonicalField::absent(),
      CanonicalField::u32(v.test_count),
      CanonicalField::u32(v.pass_count),
      CanonicalField::u64(v.verified_at),
      CanonicalField::u64(v.expires_at),
      v.context_id ? CanonicalField::var_bytes(*v.context_id) : CanonicalField::absent(),
  };
  auto bytes = canonical::canonical_hash_bytes(util::as_bytes(VERIFICATION_DOMAIN_TAG), fields);
  if (!bytes) return tl::unexpected(TrustError::canonicalization_failed("canonical hash failed: " + bytes.error().message()));
  return std::move(*bytes);
}

tl::expected<void, TrustError> verify_challenge_verification(const ChallengeVerification& v,
                                                             const DidPublicKeyResolver& resolver,
                                                             std::string_view expected_context,
                                                             std::string_view expected_subject,
                                                             const clock::Clock& clock,
                                                             const TrustedVerifiers* trusted_verifiers) {
  auto key = resolver.resolve_public_key(v.verifier_did);
  if (!key) return tl::unexpected(key.error());
  auto bytes = canonical_challenge_verification_bytes(v);
  if (!bytes) return tl::unexpected(bytes.error());
  if (auto ok = qor::crypto::verify_ed25519_signature(*key, *bytes, v.verifier_signature); !ok)
    return tl::unexpected(TrustError::verifier_signature_invalid(v.verification_id, ok.error()));
  // A subject vouching for itself proves nothing, however well it signs.
  if (v.verifier_did == v.subject_did)
    return tl::unexpected(TrustError::verifier_signature_invalid(v.verification_id, "verifier is the subject"));
  if (trusted_verifiers && !trusted_verifiers->contains(v.verifier_did))
    return tl::unexpected(
        TrustError::verifier_signature_invalid(v.verification_id, "verifier " + v.verifier_did + " is not trusted"));
  if (v.subject_did != expected_subject)
    return tl::unexpected(
        TrustError::verification_subject_mismatch(v.verification_id, v.subject_did, std::string(expected_subject)));
  if (!v.context_id || *v.context_id != expected_context)
    return tl::unexpected(
        TrustError::verification_context_mismatch(v.verification_id, v.context_id, std::string(expected_context)));
  const std::uint64_t now = clock.now_secs();
  if (v.expires_at <= now) return tl::unexpected(TrustError::verification_expired(v.verification_id, v.expires_at, now));
  return {};
}

std::vector<std::reference_wrapper<const ChallengeVerification>> verified_only(
    const std::vector<ChallengeVerification>& records, const DidPublicKeyResolver& resolver,
    std::string_view expected_context, std::string_view expected_subject, const clock::Clock& clock,
    const TrustedVerifiers* trusted_verifiers) {
  std::vector<std::reference_wrapper<const ChallengeVerification>> out;
  for (const auto& r : records)
    if (verify_challenge_verification(r, resolver, expected_context, expected_subject, clock, trusted_verifiers))
      out.emplace_back(r);
  return out;
}

void retain_verified(std::vector<ChallengeVerification>& records, const DidPublicKeyResolver& resolver,
                     std::string_view expected_context, std::string_view expected_subject,
                     const clock::Clock& clock, const TrustedVerifiers* trusted_verifiers) {
  std::erase_if(records, [&](const ChallengeVerification& r) {
    return !verify_challenge_verification(r, resolver, expected_context, expected_subject, clock, trusted_verifiers);
  });
}

}  // namespace qor::protocol::trust::challenge
