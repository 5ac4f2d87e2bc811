#pragma once
// Validation of a presented capability token: header, signature, delegation
// chain (each step narrowing its parent), root issuer, audience, key scope,
// the required capability, Category A, outlet stems, the ceiling, the nonce,
// revocation, the time window and the caveat time box, in that order. Keys,
// parents, revocations, nonces, caveats and time come in through interfaces.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "clock/clock.h"
#include "protocol/ucan/capability.h"
#include "protocol/ucan/caveats.h"
#include "protocol/ucan/error.h"
#include "protocol/ucan/nonce.h"
#include "protocol/ucan/revoke.h"
#include "protocol/ucan/token.h"

namespace qor::protocol::crypto::ucan {

using context::outlets::OutletKind;

// Finds a parent token by the proof id a child lists.
class ProofResolver {
 public:
  virtual ~ProofResolver() = default;
  virtual tl::expected<UcanToken, UcanError> resolve_proof(std::string_view proof_id) const = 0;
};

// The caveats that bind a token, if any.
class CaveatResolver {
 public:
  virtual ~CaveatResolver() = default;
  virtual std::optional<InvocationCaveats> resolve_caveats(const UcanToken& token) const = 0;
};

namespace validate {

using capability::CapabilityUri;

inline constexpr std::size_t MAX_CHAIN_DEPTH = 32;
inline constexpr std::uint64_t MAX_TOKEN_LIFETIME_SECS = 86'400;

class DidResolver {
 public:
  virtual ~DidResolver() = default;
  // The key of the DID's active verification method.
  virtual tl::expected<util::Bytes, UcanError> resolve_public_key(std::string_view did) const = 0;
  // The key of the named verification method ("#active", "#agent", ...).
  virtual tl::expected<util::Bytes, UcanError> resolve_public_key_by_kid(std::string_view did,
                                                                         std::string_view kid) const = 0;
};

// DIDs with their keys by key id, held in memory.
class InMemoryDidResolver final : public DidResolver {
 public:
  void add(std::string did, std::string kid, util::Bytes public_key) {
    keys_[std::move(did)][std::move(kid)] = std::move(public_key);
  }
  tl::expected<util::Bytes, UcanError> resolve_public_key(std::string_view did) const override {
    return resolve_public_key_by_kid(did, "#active");
  }
  tl::expected<util::Bytes, UcanError> resolve_public_key_by_kid(std::string_view did,
                                                                 std::string_view kid) const override;

 private:
  std::map<std::string, std::map<std::string, util::Bytes, std::less<>>, std::less<>> keys_;
};

// Parent tokens by exact proof id.
class InMemoryProofResolver final : public ProofResolver {
 public:
  void insert(std::string proof_id, UcanToken token) { proofs_.insert_or_assign(std::move(proof_id), std::move(token)); }
  // Stores the token under its own proof id.
  void add(UcanToken token) {
    auto id = proof_id(token.raw);
    insert(std::move(id), std::move(token));
  }
  tl::expected<UcanToken, UcanError> resolve_proof(std::string_view proof_id) const override;

 private:
  std::map<std::string, UcanToken, std::less<>> proofs_;
};

// Never any caveats.
class NoCaveatResolver final : public CaveatResolver {
 public:
  std::optional<InvocationCaveats> resolve_caveats(const UcanToken&) const override { return std::nullopt; }
};

// The token's own `nb` member.
class TokenNbCaveatResolver final : public CaveatResolver {
 public:
  std::optional<InvocationCaveats> resolve_caveats(const UcanToken& token) const override { return token.payload.nb; }
};

// Caveats held in memory, keyed by the token's revocation id.
class InMemoryCaveatResolver final : public CaveatResolver {
 public:
  static InMemoryCaveatResolver make() { return {}; }
  void insert(std::string revocation_id, InvocationCaveats caveats) {
    caveats_.insert_or_assign(std::move(revocation_id), std::move(caveats));
  }
  std::optional<InvocationCaveats> resolve_caveats(const UcanToken& token) const override;

 private:
  std::map<std::string, InvocationCaveats, std::less<>> caveats_;
};

// Everything one validate_ucan call needs; all lent for the call, only the
// nonce tracker is changed.
struct ValidationContext {
  const DidResolver& did_resolver;
  NonceTracker& nonce_tracker;
  const RevocationChecker& revocation_checker;
  const ProofResolver& proof_resolver;
  const std::set<std::string, std::less<>>& ceiling;  // capability names ("messages:read", "messages:*")
  std::string expected_root_issuer;
  std::string expected_audience;
  const clock::Clock& clock;
  const CaveatResolver& caveat_resolver;
  std::uint64_t clock_skew_secs = 0;
};

tl::expected<void, UcanError> validate_ucan(const UcanToken& token, const CapabilityUri& required,
                                            ValidationContext& ctx);

tl::expected<void, UcanError> verify_signature(const UcanToken& token, const DidResolver& resolver);
// The root issuer of the token's chain.
tl::expected<std::string, UcanError> verify_delegation_chain(const UcanToken& token, const DidResolver& did_resolver,
                                                             const ProofResolver& proof_resolver,
                                                             const RevocationChecker& revocation_checker,
                                                             const CaveatResolver& caveat_resolver,
                                                             std::uint64_t clock_skew_secs, const clock::Clock& clock);
// Current when nbf - skew <= now < exp + skew and exp <= now + 24h.
tl::expected<void, UcanError> verify_expiry(const UcanToken& token, std::uint64_t clock_skew_secs,
                                            const clock::Clock& clock);
tl::expected<void, UcanError> verify_audience(const UcanToken& token, std::string_view expected_audience);
tl::expected<void, UcanError> verify_root_issuer(std::string_view root_issuer, std::string_view expected_root_issuer);
tl::expected<std::vector<CapabilityUri>, UcanError> parse_granted_caps(const UcanToken& token);

// ---- per-token and per-step capability rules ----

// A self-delegation must be scoped to a key; a scoped token must be signed by it.
tl::expected<void, UcanError> validate_key_scope(const UcanToken& token);
// Identity-level resources may not be granted under the agent key.
tl::expected<void, UcanError> enforce_ucan_category_a(const UcanToken& token, std::span<const CapabilityUri> granted);
// The child may only narrow the parent, in capabilities and in caveats.
tl::expected<void, UcanError> verify_edge_attenuation(const UcanToken& child, const UcanToken& parent,
                                                      const CaveatResolver& caveat_resolver);
tl::expected<OutletKind, UcanError> classify_outlet_stem_family(std::span<const Attenuation> att);
tl::expected<void, UcanError> verify_origin_kind_matches_stem_family(std::optional<OutletKind> origin_kind,
                                                                     bool has_outlet_stem,
                                                                     std::span<const Attenuation> att);
tl::expected<void, UcanError> verify_leaf_outlet_stem_consistency(const UcanToken& token,
                                                                  const CaveatResolver& caveat_resolver);
// valid_from / valid_until / UTC hour mask / UTC weekday mask.
tl::expected<void, UcanError> verify_caveat_time_box(const InvocationCaveats& caveats, const clock::Clock& clock);

}  // namespace validate
}  // namespace qor::protocol::crypto::ucan
