#include "crypto/signature.h"
#include "jcs/jcs.h"
#include "jsonschema/validator.h"
#include "primitives/primitives.h"
#include "protocol/capability/capability_registry.h"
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

std::string new_challenge_id() {
  util::Bytes b = primitives::random_bytes(16);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(HEX[b[i] >> 4]);
    id.push_back(HEX[b[i] & 0x0F]);
  }
  return id;
}

tl::expected<ChallengeRequest, TrustError> issue_challenge(std::string challenger_did, std::string subject_did,
                                                           ChallengeType challenge_type, std::string capability_uri,
                                                           nlohmann::json parameters, Duration timeout,
                                                           ChallengeSigner& signer) {
  const std::string type_text = challenge_type.text();
  // Feature flags say what a node runs, not what an agent can be tested for;
  // refused whether or not the system registry knows the name.
  if (challenge_type.uri.is_system())
    return tl::unexpected(TrustError::system_capability_not_challengeable(type_text));
  if (!capability_registry::validate_capability_uri(type_text))
    return tl::unexpected(TrustError::unrecognized_capability_uri(type_text));
  if (!parameters.is_null()) {
    const auto* entry = capability_registry::lookup_protocol_capability(type_text);
    if (entry && entry->parameter_schema) {
      auto validator = jsonschema::Validator::compile(*entry->parameter_schema);
      if (!validator)
        return tl::unexpected(
            TrustError::invalid_challenge_parameters(type_text, "failed to compile parameter schema: " + validator.error()));
      if (auto ok = validator->validate(parameters); !ok)
        return tl::unexpected(TrustError::invalid_challenge_parameters(type_text, ok.error()));
    }
  }

  ChallengeRequest request;
  request.challenge_id = new_challenge_id();
  request.challenge_type = std::move(challenge_type);
  request.challenger_did = std::move(challenger_did);
  request.subject_did = std::move(subject_did);
  request.capability_uri = std::move(capability_uri);
  request.parameters = std::move(parameters);
  request.timeout = timeout;
  auto bytes = canonical_challenge_request_bytes(request);
  if (!bytes) return tl::unexpected(bytes.error());
  auto signature = signer.sign(*bytes);
  if (!signature) return tl::unexpected(signature.error());
  request.signature = std::move(*signature);
  return request;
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
