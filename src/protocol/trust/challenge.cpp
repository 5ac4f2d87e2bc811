#include "crypto/signature.h"
#include "jcs/jcs.h"
#include "protocol/crypto/canonical.h"
#include "protocol/trust/challenge.h"

namespace qor::protocol::trust::challenge {

namespace canonical = qor::protocol::crypto::canonical;
using canonical::CanonicalField;

tl::expected<util::Bytes, TrustError> canonical_challenge_request_bytes(const ChallengeRequest& r) {
  auto parameters = jcs::to_vec(r.parameters);
  if (!parameters)
    return tl::unexpected(TrustError::challenge_signing_failed("canonical parameters serialization failed: " +
                                                               parameters.error()));
  const std::string type_text = r.challenge_type.text();
  auto bytes = canonical::canonical_hash_bytes(util::as_bytes(REQUEST_DOMAIN_TAG),
                                               {
                                                   CanonicalField::var_bytes(r.challenge_id),
                                                   CanonicalField::var_bytes(type_text),
                                                   CanonicalField::var_bytes(r.challenger_did),
                                                   CanonicalField::var_bytes(r.subject_did),
                                                   CanonicalField::var_bytes(r.capability_uri),
                                                   CanonicalField::var_bytes(*parameters),
                                                   CanonicalField::u64(r.timeout.secs),
                                               });
  if (!bytes) return tl::unexpected(TrustError::challenge_signing_failed("canonical hash failed: " + bytes.error().message()));
  return std::move(*bytes);
}

tl::expected<util::Bytes, TrustError> canonical_challenge_response_bytes(const ChallengeResponse& r) {
  auto result = jcs::to_vec(r.result);
  if (!result)
    return tl::unexpected(TrustError::challenge_signing_failed("canonical result serialization failed: " + result.error()));
  auto bytes = canonical::canonical_hash_bytes(util::as_bytes(RESPONSE_DOMAIN_TAG),
                                               {
                                                   CanonicalField::var_bytes(r.challenge_id),
                                                   CanonicalField::var_bytes(r.responder_did),
                                                   CanonicalField::var_bytes(*result),
                                                   CanonicalField::u64(r.completed_at),
                                               });
  if (!bytes) return tl::unexpected(TrustError::challenge_signing_failed("canonical hash failed: " + bytes.error().message()));
  return std::move(*bytes);
}

namespace {

// A non-negative integer member that fits in 64 bits, cut to its low 32 bits.
std::optional<std::uint32_t> count_member(const nlohmann::json& result, const char* key) {
  if (!result.is_object()) return std::nullopt;
  auto it = result.find(key);
  if (it == result.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

tl::expected<ChallengeVerification, TrustError> verify_challenge_response(
    const ChallengeRequest& request, const ChallengeResponse& response, const DidPublicKeyResolver& resolver,
    const clock::Clock& clock, ChallengeSigner& signer, std::optional<std::string> context_id) {
  if (request.challenge_id != response.challenge_id)
    return tl::unexpected(TrustError::challenge_id_mismatch(request.challenge_id, response.challenge_id));
  if (request.subject_did != response.responder_did)
    return tl::unexpected(TrustError::responder_mismatch(request.subject_did, response.responder_did));

  auto challenger_key = resolver.resolve_public_key(request.challenger_did);
  if (!challenger_key) return tl::unexpected(challenger_key.error());
  auto request_bytes = canonical_challenge_request_bytes(request);
  if (!request_bytes) return tl::unexpected(request_bytes.error());
  if (auto ok = qor::crypto::verify_ed25519_signature(*challenger_key, *request_bytes, request.signature); !ok)
    return tl::unexpected(TrustError::request_signature_invalid(ok.error()));

  // The request carries no issue time: the window is measured from now.
  const std::uint64_t now = clock.now_secs();
  const std::uint64_t timeout = request.timeout.secs;
  const std::uint64_t upper = now > UINT64_MAX - FRESHNESS_SKEW_SECS ? UINT64_MAX : now + FRESHNESS_SKEW_SECS;
  const bool too_old = timeout < now && response.completed_at < now - timeout;
  if (too_old || response.completed_at > upper)
    return tl::unexpected(TrustError::outside_freshness_window(request.challenge_id, timeout, response.completed_at));

  auto responder_key = resolver.resolve_public_key(response.responder_did);
  if (!responder_key) return tl::unexpected(responder_key.error());
  auto response_bytes = canonical_challenge_response_bytes(response);
  if (!response_bytes) return tl::unexpected(response_bytes.error());
  if (auto ok = qor::crypto::verify_ed25519_signature(*responder_key, *response_bytes, response.signature); !ok)
    return tl::unexpected(TrustError::challenge_signature_invalid(request.challenge_id, ok.error()));

  ChallengeVerification v;
  v.verification_id = request.challenge_id;
  v.verifier_did = request.challenger_did;
  v.subject_did = response.responder_did;
  v.capability_uri = request.capability_uri;
  v.challenge_type = request.challenge_type;
  v.verification_method.challenge_verified = request.challenge_type;
  v.test_count = count_member(response.result, "test_count").value_or(0);
  v.pass_count = count_member(response.result, "pass_count").value_or(0);
  v.score = count_member(response.result, "score");
  const auto passed = response.result.is_object() ? response.result.find("passed") : response.result.end();
  v.passed = (response.result.is_object() && passed != response.result.end() && passed->is_boolean())
                 ? passed->get<bool>()
                 : (v.pass_count == v.test_count && v.pass_count != 0);
  v.result = response.result;
  v.completed_at = response.completed_at;
  v.verified_at = now;
  v.expires_at = now > UINT64_MAX - VERIFICATION_VALIDITY_SECS ? UINT64_MAX : now + VERIFICATION_VALIDITY_SECS;
  v.context_id = std::move(context_id);

  auto record_bytes = canonical_challenge_verification_bytes(v);
  if (!record_bytes) return tl::unexpected(record_bytes.error());
  auto signature = signer.sign(*record_bytes);
  if (!signature) return tl::unexpected(signature.error());
  v.verifier_signature = std::move(*signature);
  return v;
}

}  // namespace qor::protocol::trust::challenge
