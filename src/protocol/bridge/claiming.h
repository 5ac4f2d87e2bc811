#pragma once
// Claiming a shadow: a person proves control of a DID and presents an
// identity-link attestation, issued by the shadow's bridge operator, that
// ties that DID to the shadow's platform handle. A claimed shadow stays
// claimed.
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "protocol/bridge/bridge.h"
#include "protocol/bridge/shadow.h"
#include "protocol/trust/attestation.h"
#include "protocol/trust/revocation.h"

namespace qor::protocol::bridge::claiming {

inline constexpr std::string_view CLAIM_DOMAIN_TAG = "QOR-CLAIM-V1:";

struct ClaimRequest {
  trust::Attestation attestation;
  std::string shadow_id;
  DID claimant_did;
  std::string platform_handle;
  util::Bytes claim_signature;
  std::uint64_t timestamp = 0;
};

struct ShadowClaimEvent {
  std::string shadow_id;
  DID claimant_did;
  std::string platform_handle;
  std::string attestation_id;
  std::string context_id;
  std::uint64_t timestamp = 0;
  bool operator==(const ShadowClaimEvent&) const = default;
};

struct ClaimError {
  enum class Kind {
    HandleMismatch,
    InvalidAttestation,
    AlreadyClaimed,
    ShadowNotFound,
    InvalidClaimSignature,
    InvalidAttestationSignature,
    UntrustedIssuer,
    BridgeMismatch,
  };
  Kind kind;
  std::string first;   // detail, shadow id or issuer, by kind
  std::string second;  // bridge id (UntrustedIssuer, BridgeMismatch)
  std::string third;   // the connector's bridge id (BridgeMismatch)
  std::string text() const;
  bool operator==(const ClaimError&) const = default;
};

// What a claim is judged against: the connector of the bridge that operates
// the shadow (its operator is the one issuer trusted to vouch for a platform
// handle), the time, and the context's revocation list when there is one.
struct ClaimTrust {
  const BridgeConnector& connector;
  const clock::Clock& clock;
  const trust::AttestationRevocationChecker* revocations = nullptr;
};

// The 32-byte digest the claimant signs.
std::array<std::uint8_t, 32> claim_signing_digest(const ClaimRequest& request);

tl::expected<void, ClaimError> verify_claim_signature(const ClaimRequest& request);
tl::expected<void, ClaimError> verify_attestation_signature(const ClaimRequest& request);

// Checks everything before changing anything; on success the shadow becomes
// Claimed and the claim event is returned.
tl::expected<ShadowClaimEvent, ClaimError> claim_shadow(ShadowRegistry& registry, const ClaimRequest& request,
                                                        const ClaimTrust& trust);

}  // namespace qor::protocol::bridge::claiming
