#pragma once
// Identity-link attestations: an identity's signed statement that it holds an
// account on an outside platform. Self-attested: issuer and subject are the
// same DID, signing with its active key.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "did/did_codec.h"
#include "protocol/trust/codec.h"
#include "protocol/trust/revocation.h"
#include "record/record.h"

namespace qor::protocol::identity::attestation {

using did::DID;

inline constexpr std::string_view IDENTITY_LINK_TYPE = "identity_link";
inline constexpr std::string_view SELF_ATTESTATION_LINK = "self_attestation";
inline constexpr std::string_view ID_DOMAIN_TAG = "QOR-ATTESTATION-ID-V1:";
inline constexpr std::string_view SIGNING_DOMAIN_TAG = "QOR-IDENTITY-LINK-ATTESTATION-V1:";

enum class VerificationMethod : std::uint8_t { OAuth, SignedPost, DnsRecord, ChallengeResponse };

// Exact wire names only; the error text lists them.
tl::expected<VerificationMethod, std::string> verification_method_from_str(std::string_view text);
std::string_view wire_name(VerificationMethod m);

struct AttestationClaim {
  std::string platform;
  std::string platform_handle;
  std::optional<std::string> platform_id;
  std::string link_type;
  bool operator==(const AttestationClaim&) const = default;

  static constexpr std::string_view record_name = "AttestationClaim";
  static constexpr auto fields() {
    using record::field;
    using C = AttestationClaim;
    return std::tuple{field("platform", &C::platform), field("platform_handle", &C::platform_handle),
                      field("platform_id", &C::platform_id, record::SKIP_IF_ABSENT),
                      field("link_type", &C::link_type)};
  }
};

struct AttestationEvidence {
  VerificationMethod method = VerificationMethod::OAuth;
  std::string proof;
  std::uint64_t verified_at = 0;
  std::optional<DID> verifier_did;
  bool operator==(const AttestationEvidence&) const = default;

  static constexpr std::string_view record_name = "AttestationEvidence";
  static constexpr auto fields() {
    using record::field;
    using E = AttestationEvidence;
    return std::tuple{field("method", &E::method), field("proof", &E::proof),
                      field("verified_at", &E::verified_at),
                      field("verifier_did", &E::verifier_did, record::SKIP_IF_ABSENT)};
  }
};

struct IdentityLinkAttestation {
  std::string id;
  std::string attestation_type;
  DID issuer;
  DID subject;
  std::uint64_t issued_at = 0;
  std::optional<std::uint64_t> expires_at;
  AttestationClaim claim;
  AttestationEvidence evidence;
  trust::RevocationStatus revocation_status;
  util::Bytes signature;  // empty until signed
  bool operator==(const IdentityLinkAttestation&) const = default;

  static constexpr std::string_view record_name = "IdentityLinkAttestation";
  static constexpr auto fields() {
    using record::field;
    using A = IdentityLinkAttestation;
    return std::tuple{field("id", &A::id),
                      field("type", &A::attestation_type),
                      field("issuer", &A::issuer),
                      field("subject", &A::subject),
                      field("issued_at", &A::issued_at),
                      field("expires_at", &A::expires_at, record::SKIP_IF_ABSENT),
                      field("claim", &A::claim),
                      field("evidence", &A::evidence),
                      field("revocation_status", &A::revocation_status),
                      field("signature", &A::signature, trust::BinBytesCodec{})};
  }

  // 64 lowercase hex digits of SHA-256 over the tag, the length-prefixed
  // issuer, platform and handle, and issued_at.
  static std::string compute_id(const DID& issuer, std::string_view platform, std::string_view platform_handle,
                                std::uint64_t issued_at);
};

struct AttestationSignatureError {
  enum class Kind { CanonicalSerialization, SignatureVerification };
  Kind kind;
  std::string message;
  std::string text() const;
  bool operator==(const AttestationSignatureError&) const = default;
};

// A fresh, unsigned self-attestation made now.
IdentityLinkAttestation new_identity_link(const DID& issuer, std::string platform, std::string platform_handle,
                                          std::optional<std::string> platform_id, VerificationMethod method,
                                          std::string proof, std::uint64_t now_secs);

// The 32 bytes the issuer signs (every field but the signature).
tl::expected<std::array<std::uint8_t, 32>, AttestationSignatureError> canonical_signing_bytes(
    const IdentityLinkAttestation& a);
tl::expected<void, AttestationSignatureError> verify_signature(const IdentityLinkAttestation& a,
                                                               util::ByteView public_key);
// Messages of every failed structural rule, in rule order.
std::vector<std::string> validate_structure(const IdentityLinkAttestation& a);

}  // namespace qor::protocol::identity::attestation

template <>
struct record::EnumNames<qor::protocol::identity::attestation::VerificationMethod> {
  using E = qor::protocol::identity::attestation::VerificationMethod;
  static constexpr std::string_view name = "VerificationMethod";
  static constexpr std::array<std::pair<std::string_view, E>, 4> variants{{{"oauth", E::OAuth},
                                                                          {"signed_post", E::SignedPost},
                                                                          {"dns_record", E::DnsRecord},
                                                                          {"challenge_response", E::ChallengeResponse}}};
};
