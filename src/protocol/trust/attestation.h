#pragma once
// Signed statements by one identity (the issuer) about another (the subject),
// their digest, the evidence rule and full verification.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "clock/clock.h"
#include "protocol/trust/attestation_type.h"
#include "protocol/trust/codec.h"
#include "protocol/trust/resolver.h"
#include "protocol/trust/revocation.h"
#include "protocol/trust/trust_error.h"
#include "record/duration.h"

namespace qor::protocol::trust {

using Duration = record::Duration;

struct AttestationEvidence {
  std::string evidence_type;
  nlohmann::json data;  // never inspected here
  bool operator==(const AttestationEvidence&) const = default;

  static constexpr std::string_view record_name = "AttestationEvidence";
  static constexpr auto fields() {
    return std::tuple{record::field("evidence_type", &AttestationEvidence::evidence_type),
                      record::field("data", &AttestationEvidence::data, JsonImageCodec{})};
  }
};

struct Attestation {
  std::string id;
  AttestationType attestation_type = AttestationType::IdentityLink;
  std::string issuer;
  std::string subject;
  nlohmann::json claim;
  std::optional<AttestationEvidence> evidence;
  std::uint64_t issued_at = 0;
  std::optional<std::uint64_t> expires_at;
  // Carried but neither read nor covered by the digest.
  std::optional<Duration> renewal_interval;
  std::optional<std::uint64_t> renewed_at;
  RevocationStatus revocation_status;
  util::Bytes signature;
  bool operator==(const Attestation&) const = default;

  static constexpr std::string_view record_name = "Attestation";
  static constexpr auto fields() {
    using A = Attestation;
    return std::tuple{record::field("id", &A::id),
                      record::field("attestation_type", &A::attestation_type),
                      record::field("issuer", &A::issuer),
                      record::field("subject", &A::subject),
                      record::field("claim", &A::claim, JsonImageCodec{}),
                      record::field("evidence", &A::evidence),
                      record::field("issued_at", &A::issued_at),
                      record::field("expires_at", &A::expires_at),
                      record::field("renewal_interval", &A::renewal_interval),
                      record::field("renewed_at", &A::renewed_at),
                      record::field("revocation_status", &A::revocation_status),
                      record::field("signature", &A::signature, BinBytesCodec{})};
  }
};

inline constexpr std::string_view ATTESTATION_DOMAIN_TAG = "QOR-ATTESTATION-V1:";

// The 32 bytes the issuer's Ed25519 signature covers.
tl::expected<std::array<std::uint8_t, 32>, TrustError> canonical_attestation_bytes(const Attestation& a);

// Outlet-integrity and participation-witness attestations need evidence;
// evidence, when present, needs a type.
tl::expected<void, TrustError> validate_evidence(const Attestation& a);

// Key, digest, signature, evidence, expiry, then revocation; the first
// failure is returned. An embedded Revoked status counts only when the
// issuer revoked; the checker is asked only while the status is Active.
tl::expected<void, TrustError> verify_attestation_with_revocation(const Attestation& a,
                                                                  const DidPublicKeyResolver& resolver,
                                                                  const clock::Clock& clock,
                                                                  const AttestationRevocationChecker* checker);

}  // namespace qor::protocol::trust
