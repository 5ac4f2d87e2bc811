#pragma once
// Capability challenges: a challenger asks a subject to prove a capability,
// checks the signed answer and signs a verification record that anyone can
// check later against a context, a subject and the clock.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "clock/clock.h"
#include "protocol/trust/attestation.h"
#include "record/record.h"
#include "protocol/capability/capability_uri.h"
#include "protocol/trust/resolver.h"
#include "protocol/trust/trust_error.h"

namespace qor::protocol::trust::challenge {

using capability_uri::CapabilityUri;

// The kind of test a challenge asks for: one capability URI.
struct ChallengeType {
  CapabilityUri uri;

  static ChallengeType schema_validation();
  // The three names earlier peers wrote; exact, case-sensitive.
  static std::optional<ChallengeType> from_legacy(std::string_view text);
  // Reading rules: legacy name, else a URI, else "Custom:" and a URI that is
  // not a protocol capability. Fails with the text of the first problem.
  static tl::expected<ChallengeType, std::string> parse(std::string_view text);

  std::string text() const { return uri.to_string(); }
  bool operator==(const ChallengeType&) const = default;
};

struct VerificationMethod {
  // none: SelfAttested; otherwise ChallengeVerified with that type.
  std::optional<ChallengeType> challenge_verified;
  bool operator==(const VerificationMethod&) const = default;
};

struct ChallengeRequest {
  std::string challenge_id;
  ChallengeType challenge_type;
  std::string challenger_did;
  std::string subject_did;
  std::string capability_uri;  // as the issuer passed it; never parsed
  nlohmann::json parameters;
  Duration timeout;
  util::Bytes signature;
  bool operator==(const ChallengeRequest&) const = default;

  static constexpr std::string_view record_name = "ChallengeRequest";
  static constexpr auto fields() {
    using R = ChallengeRequest;
    return std::tuple{record::field("challenge_id", &R::challenge_id),
                      record::field("challenge_type", &R::challenge_type),
                      record::field("challenger_did", &R::challenger_did),
                      record::field("subject_did", &R::subject_did),
                      record::field("capability_uri", &R::capability_uri),
                      record::field("parameters", &R::parameters, JsonImageCodec{}),
                      record::field("timeout", &R::timeout),
                      record::field("signature", &R::signature)};
  }
};

// Produced by the answering party; this system only reads it.
struct ChallengeResponse {
  std::string challenge_id;
  std::string responder_did;
  nlohmann::json result;
  std::uint64_t completed_at = 0;
  util::Bytes signature;
  bool operator==(const ChallengeResponse&) const = default;

  static constexpr std::string_view record_name = "ChallengeResponse";
  static constexpr auto fields() {
    using R = ChallengeResponse;
    return std::tuple{record::field("challenge_id", &R::challenge_id),
                      record::field("responder_did", &R::responder_did),
                      record::field("result", &R::result, JsonImageCodec{}),
                      record::field("completed_at", &R::completed_at),
                      record::field("signature", &R::signature)};
  }
};

struct ChallengeVerification {
  std::string verification_id;
  std::string verifier_did;
  std::string subject_did;
  std::string capability_uri;
  ChallengeType challenge_type;
  VerificationMethod verification_method;
  bool passed = false;
  std::optional<std::uint32_t> score;
  std::uint32_t test_count = 0;
  std::uint32_t pass_count = 0;
  nlohmann::json result;
  std::uint64_t completed_at = 0;
  std::uint64_t verified_at = 0;
  std::uint64_t expires_at = 0;
  std::optional<std::string> context_id;
  util::Bytes verifier_signature;
  bool operator==(const ChallengeVerification&) const = default;
};

inline constexpr std::string_view REQUEST_DOMAIN_TAG = "QOR-CHALLENGE-REQ-V1:";
inline constexpr std::string_view RESPONSE_DOMAIN_TAG = "QOR-CHALLENGE-RESP-V1:";
inline constexpr std::string_view VERIFICATION_DOMAIN_TAG = "QOR-CHALLENGE-VERIFY-V1:";
// Allowance for clock skew above the verifier's clock.
inline constexpr std::uint64_t FRESHNESS_SKEW_SECS = 300;
inline constexpr std::uint64_t VERIFICATION_VALIDITY_SECS = 7'776'000;  // 90 days

tl::expected<util::Bytes, TrustError> canonical_challenge_request_bytes(const ChallengeRequest& r);
tl::expected<util::Bytes, TrustError> canonical_challenge_response_bytes(const ChallengeResponse& r);
tl::expected<util::Bytes, TrustError> canonical_challenge_verification_bytes(const ChallengeVerification& v);

// Refuses system capabilities and protocol capabilities the registry does
// not know, checks non-null parameters against the capability's parameter
// schema, then draws a fresh UUID v4 id and signs the request.
tl::expected<ChallengeRequest, TrustError> issue_challenge(std::string challenger_did, std::string subject_did,
                                                           ChallengeType challenge_type, std::string capability_uri,
                                                           nlohmann::json parameters, Duration timeout,
                                                           ChallengeSigner& signer);

// Random UUID version 4, 36 lower-case hyphenated characters.
std::string new_challenge_id();

// Checks the answer against the challenger's own request (ids, responder,
// request signature, freshness, response signature) and signs a record.
tl::expected<ChallengeVerification, TrustError> verify_challenge_response(
    const ChallengeRequest& request, const ChallengeResponse& response, const DidPublicKeyResolver& resolver,
    const clock::Clock& clock, ChallengeSigner& signer, std::optional<std::string> context_id);

// Verifiers whose records a caller accepts; no set means any verifier that is
// not the subject itself.
using TrustedVerifiers = std::set<std::string, std::less<>>;

// Signature, then that the verifier is neither the subject nor (when a set is
// given) outside the trusted verifiers, then subject, context and expiry.
tl::expected<void, TrustError> verify_challenge_verification(const ChallengeVerification& v,
                                                             const DidPublicKeyResolver& resolver,
                                                             std::string_view expected_context,
                                                             std::string_view expected_subject,
                                                             const clock::Clock& clock,
                                                             const TrustedVerifiers* trusted_verifiers = nullptr);

// Records that verify, in input order; failures are dropped silently.
std::vector<std::reference_wrapper<const ChallengeVerification>> verified_only(
    const std::vector<ChallengeVerification>& records, const DidPublicKeyResolver& resolver,
    std::string_view expected_context, std::string_view expected_subject, const clock::Clock& clock,
    const TrustedVerifiers* trusted_verifiers = nullptr);
void retain_verified(std::vector<ChallengeVerification>& records, const DidPublicKeyResolver& resolver,
                     std::string_view expected_context, std::string_view expected_subject,
                     const clock::Clock& clock, const TrustedVerifiers* trusted_verifiers = nullptr);

}  // namespace qor::protocol::trust::challenge

namespace record {

// A challenge type is its URI text; reading also takes the legacy names.
template <>
struct Codec<qor::protocol::trust::challenge::ChallengeType> {
  static void write(msgpack::Writer& w, const qor::protocol::trust::challenge::ChallengeType& v, const WriteOptions&) {
    w.str(v.text());
  }
  static Status read(msgpack::Reader& r, qor::protocol::trust::challenge::ChallengeType& out);
  static Json to_json(const qor::protocol::trust::challenge::ChallengeType& v) { return Json(v.text()); }
  static Status read_json(jsonio::Reader& r, qor::protocol::trust::challenge::ChallengeType& out);
};

// "SelfAttested", or {"ChallengeVerified": {"challenge_type": uri}} (an array
// of one element in the positional form).
template <>
struct Codec<qor::protocol::trust::challenge::VerificationMethod> {
  static void write(msgpack::Writer& w, const qor::protocol::trust::challenge::VerificationMethod& v,
                    const WriteOptions& o);
  static Status read(msgpack::Reader& r, qor::protocol::trust::challenge::VerificationMethod& out);
  static Json to_json(const qor::protocol::trust::challenge::VerificationMethod& v);
  static Status read_json(jsonio::Reader& r, qor::protocol::trust::challenge::VerificationMethod& out);
};

// Sixteen fields by name or position; the names challenge_id, challenger_did
// and responder_did are also read for the first three fields.
template <>
struct Codec<qor::protocol::trust::challenge::ChallengeVerification> {
  static void write(msgpack::Writer& w, const qor::protocol::trust::challenge::ChallengeVerification& v,
                    const WriteOptions& o);
  static Status read(msgpack::Reader& r, qor::protocol::trust::challenge::ChallengeVerification& out);
  static Json to_json(const qor::protocol::trust::challenge::ChallengeVerification& v);
  static Status read_json(jsonio::Reader& r, qor::protocol::trust::challenge::ChallengeVerification& out);
};

}  // namespace record
