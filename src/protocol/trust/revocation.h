#pragma once
// Revocation of attestations: the status an attestation carries, the checker
// verification asks about attestations still marked active, and issuer-signed
// revocation notices, the one way a revocation is recorded.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/trust/resolver.h"
#include "protocol/trust/trust_error.h"

namespace qor::protocol::trust {

// Given to revoked statuses read from records written before the revoker was
// recorded. Not a did:dht identifier, so it never equals a real issuer.
inline constexpr std::string_view DEFAULT_REVOKED_BY = "did:unknown:pre-migration";
inline std::string default_revoked_by() { return std::string(DEFAULT_REVOKED_BY); }

struct Revoked {
  std::uint64_t revoked_at = 0;
  std::string reason;
  std::string revoked_by;
  bool operator==(const Revoked&) const = default;
};

struct RevocationStatus {
  std::optional<Revoked> revoked;  // none: Active

  static RevocationStatus active() { return {}; }
  static RevocationStatus revoked_at(std::uint64_t at, std::string reason, std::string by) {
    return {Revoked{at, std::move(reason), std::move(by)}};
  }
  bool is_active() const { return !revoked; }
  bool operator==(const RevocationStatus&) const = default;
};

class AttestationRevocationChecker {
 public:
  virtual ~AttestationRevocationChecker() = default;
  // The revocation time when the attestation `id` of `issuer` is revoked.
  virtual std::optional<std::uint64_t> check_revocation(std::string_view id, std::string_view issuer) const = 0;
};

// A context's stored revocation state: attestation id -> revoked flag.
using RevocationState = std::map<std::string, bool, std::less<>>;

// Answers from a revocation-state map; a flagged id is revoked at time 0.
class RevocationMapChecker final : public AttestationRevocationChecker {
 public:
  explicit RevocationMapChecker(RevocationState state) : state_(std::move(state)) {}
  std::optional<std::uint64_t> check_revocation(std::string_view id, std::string_view issuer) const override;

 private:
  RevocationState state_;
};

// An issuer's signed statement that one of its attestations is revoked.
struct AttestationRevocation {
  std::string attestation_id;
  std::string issuer;
  std::uint64_t revoked_at = 0;
  std::string reason;
  util::Bytes signature;  // the issuer's Ed25519 signature over the digest
  bool operator==(const AttestationRevocation&) const = default;
};

inline constexpr std::string_view REVOCATION_DOMAIN_TAG = "QOR-ATTESTATION-REVOCATION-V1:";

// SHA-256 over the tag, the id, the issuer, the time and the reason.
tl::expected<std::array<std::uint8_t, 32>, TrustError> canonical_revocation_bytes(const AttestationRevocation& r);

// Builds and signs a notice; the signer must hold the issuer's key.
tl::expected<AttestationRevocation, TrustError> sign_revocation(std::string attestation_id, std::string issuer,
                                                                std::uint64_t revoked_at, std::string reason,
                                                                ChallengeSigner& signer);

// Refuses a notice not signed by the key of its own issuer, with
// AttestationSignatureInvalid naming the attestation.
tl::expected<void, TrustError> verify_revocation(const AttestationRevocation& r,
                                                 const DidPublicKeyResolver& resolver);

// Revocations known for one context: verified notices, keyed by attestation id
// and issuer (ids are chosen by issuers, so one issuer cannot revoke another's
// attestation that happens to share an id), plus the stored flag map.
class RevocationList final : public AttestationRevocationChecker {
 public:
  RevocationList() = default;
  explicit RevocationList(RevocationState flags) : flags_(std::move(flags)) {}

  // Verifies the notice and records it; the earliest time of repeated notices stands.
  tl::expected<void, TrustError> record(const AttestationRevocation& notice, const DidPublicKeyResolver& resolver);

  std::optional<std::uint64_t> check_revocation(std::string_view id, std::string_view issuer) const override;

 private:
  std::map<std::pair<std::string, std::string>, std::uint64_t> notices_;
  RevocationState flags_;
};

}  // namespace qor::protocol::trust
