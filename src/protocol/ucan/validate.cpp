#include "protocol/ucan/validate.h"

#include <cstdio>
#include <limits>

#include "crypto/signature.h"
#include "primitives/primitives.h"
#include "protocol/trust/custody_violation.h"

namespace qor::protocol::crypto::ucan::validate {
namespace {

using K_VALIDATE = UcanError::Kind;

tl::unexpected<UcanError> fail_validate(K_VALIDATE kind, std::string detail = {}, std::string detail2 = {}) {
  return tl::unexpected(UcanError::of(kind, std::move(detail), std::move(detail2)));
}
tl::unexpected<UcanError> caveat_violation(const trust::caveats::AttenuationViolation& v) {
  return fail_validate(K_VALIDATE::CaveatAttenuationViolation, v.to_string());
}

std::uint64_t saturating_add_validate(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}


}  // namespace

tl::expected<util::Bytes, UcanError> InMemoryDidResolver::resolve_public_key_by_kid(std::string_view did,
                                                                                    std::string_view kid) const {
  auto d = keys_.find(did);
  if (d == keys_.end()) return fail_validate(K_VALIDATE::MalformedToken, "unknown issuer DID: " + std::string(did));
  auto k = d->second.find(kid);
  if (k == d->second.end())
    return fail_validate(K_VALIDATE::MalformedToken, "unknown verification method " + std::string(kid) + " of " + std::string(did));
  return k->second;
}

tl::expected<UcanToken, UcanError> InMemoryProofResolver::resolve_proof(std::string_view id) const {
  auto it = proofs_.find(id);
  if (it == proofs_.end()) return fail_validate(K_VALIDATE::DelegationChainBroken, "proof CID not found: " + std::string(id));
  return it->second;
}

std::optional<InvocationCaveats> InMemoryCaveatResolver::resolve_caveats(const UcanToken& token) const {
  auto it = caveats_.find(revoke::compute_revocation_cid(token.raw));
  if (it == caveats_.end()) return std::nullopt;
  return it->second;
}

// ---- the steps ----

tl::expected<void, UcanError> verify_signature(const UcanToken& token, const DidResolver& resolver) {
  auto key = token.header.kid ? resolver.resolve_public_key_by_kid(token.payload.iss, *token.header.kid)
                              : resolver.resolve_public_key(token.payload.iss);
  if (!key) return tl::unexpected(key.error());
  const std::size_t dot = token.raw.rfind('.');
  if (dot == std::string::npos) return fail_validate(K_VALIDATE::MalformedToken, "missing signature segment");
  if (!qor::crypto::verify_ed25519_signature(*key, util::as_bytes(std::string_view(token.raw).substr(0, dot)),
                                             token.signature))
    return fail_validate(K_VALIDATE::SignatureVerificationFailed);
  return {};
}

tl::expected<void, UcanError> verify_expiry(const UcanToken& token, std::uint64_t skew, const clock::Clock& clock) {
  const std::uint64_t exp = token.payload.exp;
  const auto& nbf = token.payload.nbf;
  if (nbf && *nbf >= exp) return fail_validate(K_VALIDATE::InvalidTimeRange, std::to_string(*nbf), std::to_string(exp));
  const std::uint64_t now = clock.now_secs();
  if (now >= saturating_add_validate(exp, skew)) return fail_validate(K_VALIDATE::TokenExpired);
  if (saturating_add_validate(now, MAX_TOKEN_LIFETIME_SECS) < exp) return fail_validate(K_VALIDATE::ExpiryTooFar, std::to_string(exp));
  if (nbf && now < (skew > *nbf ? 0 : *nbf - skew)) return fail_validate(K_VALIDATE::TokenNotYetValid);
  return {};
}

tl::expected<void, UcanError> verify_audience(const UcanToken& token, std::string_view expected) {
  if (token.payload.aud != expected) return fail_validate(K_VALIDATE::AudienceMismatch, std::string(expected), token.payload.aud);
  return {};
}

tl::expected<void, UcanError> verify_root_issuer(std::string_view root, std::string_view expected) {
  if (root != expected) return fail_validate(K_VALIDATE::InvalidIssuer, std::string(expected), std::string(root));
  return {};
}

tl::expected<std::vector<CapabilityUri>, UcanError> parse_granted_caps(const UcanToken& token) {
  std::vector<CapabilityUri> caps;
  caps.reserve(token.payload.att.size());
  for (const auto& a : token.payload.att) {
    auto uri = CapabilityUri::from_str(a.with);
    if (!uri) return fail_validate(K_VALIDATE::MalformedToken, "unparseable capability URI in attestation: " + a.with);
    caps.push_back(std::move(*uri));
  }
  return caps;
}

namespace {

struct ChainWalk {
  const DidResolver& did_resolver;
  const ProofResolver& proof_resolver;
  const RevocationChecker& revocation_checker;
  const CaveatResolver& caveat_resolver;
  std::uint64_t skew;
  const clock::Clock& clock;
  std::set<std::string, std::less<>> seen_issuers;

  tl::expected<std::string, UcanError> walk(const UcanToken& child, std::size_t depth) {
    if (depth > MAX_CHAIN_DEPTH) return fail_validate(K_VALIDATE::DelegationChainBroken, "delegation chain exceeds maximum depth");
    if (child.payload.prf.empty()) return child.payload.iss;
    std::optional<std::string> root;
    for (const auto& id : child.payload.prf) {
      auto parent = proof_resolver.resolve_proof(id);
      if (!parent) return tl::unexpected(parent.error());
      if (!seen_issuers.insert(parent->payload.iss).second)
        return fail_validate(K_VALIDATE::CircularDelegation,
                    "issuer '" + parent->payload.iss + "' appears multiple times in the delegation chain");
      if (parent->payload.aud != child.payload.iss)
        return fail_validate(K_VALIDATE::DelegationChainBroken, "parent aud '" + parent->payload.aud + "' does not match child iss '" +
                                                  child.payload.iss + "'");
      if (auto r = verify_edge_attenuation(child, *parent, caveat_resolver); !r) return tl::unexpected(r.error());
      if (auto r = validate_key_scope(*parent); !r) return tl::unexpected(r.error());
      // An agent key may not hand out identity-level capabilities through a
      // delegation either, or a stolen agent key could grant them to anyone.
      auto parent_caps = parse_granted_caps(*parent);
      if (!parent_caps) return tl::unexpected(parent_caps.error());
      if (auto r = enforce_ucan_category_a(*parent, *parent_caps); !r) return tl::unexpected(r.error());
      if (auto r = verify_signature(*parent, did_resolver); !r) return tl::unexpected(r.error());
      if (auto r = verify_expiry(*parent, skew, clock); !r)
        return fail_validate(K_VALIDATE::DelegationChainBroken, "parent token failed: " + r.error().to_string());
      const std::string parent_id = revoke::compute_revocation_cid(parent->raw);
      if (revocation_checker.is_revoked(parent_id))
        return fail_validate(K_VALIDATE::DelegationChainBroken, "parent token failed: token revoked: " + parent_id);
      auto this_root = walk(*parent, depth + 1);
      if (!this_root) return this_root;
      if (!root) {
        root = std::move(*this_root);
      } else if (*root != *this_root) {
        return fail_validate(K_VALIDATE::DelegationChainBroken, "divergent root issuers: '" + *root + "' and '" + *this_root + "'");
      }
    }
    if (!root) return fail_validate(K_VALIDATE::DelegationChainBroken, "empty proof chain with no root issuer");
    return *root;
  }
};

}  // namespace

tl::expected<std::string, UcanError> verify_delegation_chain(const UcanToken& token, const DidResolver& did_resolver,
                                                             const ProofResolver& proof_resolver,
                                                             const RevocationChecker& revocation_checker,
                                                             const CaveatResolver& caveat_resolver,
                                                             std::uint64_t clock_skew_secs, const clock::Clock& clock) {
  if (token.payload.prf.empty()) return token.payload.iss;
  ChainWalk w{did_resolver, proof_resolver, revocation_checker, caveat_resolver, clock_skew_secs, clock, {}};
  w.seen_issuers.insert(token.payload.iss);
  return w.walk(token, 0);
}

tl::expected<void, UcanError> validate_ucan(const UcanToken& token, const CapabilityUri& required,
                                            ValidationContext& ctx) {
  if (auto r = token.header.validate(); !r) return r;
  if (auto r = verify_signature(token, ctx.did_resolver); !r) return r;
  auto root = verify_delegation_chain(token, ctx.did_resolver, ctx.proof_resolver, ctx.revocation_checker,
                                      ctx.caveat_resolver, ctx.clock_skew_secs, ctx.clock);
  if (!root) return tl::unexpected(root.error());
  if (auto r = verify_root_issuer(*root, ctx.expected_root_issuer); !r) return r;
  if (auto r = verify_audience(token, ctx.expected_audience); !r) return r;
  if (auto r = validate_key_scope(token); !r) return r;
  auto granted = parse_granted_caps(token);
  if (!granted) return tl::unexpected(granted.error());
  if (auto r = capability::check_capability_match(*granted, required); !r) return r;
  if (auto r = enforce_ucan_category_a(token, *granted); !r) return r;
  if (auto r = verify_leaf_outlet_stem_consistency(token, ctx.caveat_resolver); !r) return r;
  if (auto r = capability::verify_ceiling_compliance(*granted, ctx.ceiling); !r) return r;
  // Probed here, recorded only once every check has passed: a refused token
  // (revoked, expired, outside its time box) must not take room in the
  // tracker, or anyone could fill it with tokens of their own making.
  if (auto r = ctx.nonce_tracker.check_replay(token.payload.nnc); !r) return r;
  const std::string id = revoke::compute_revocation_cid(token.raw);
  if (ctx.revocation_checker.is_revoked(id)) return fail_validate(K_VALIDATE::TokenRevoked, id);
  if (auto r = verify_expiry(token, ctx.clock_skew_secs, ctx.clock); !r) return r;
  if (auto caveats = ctx.caveat_resolver.resolve_caveats(token))
    if (auto r = verify_caveat_time_box(*caveats, ctx.clock); !r) return r;
  return ctx.nonce_tracker.record(token.payload.nnc, token.payload.exp, token.payload.iss);
}

// ---- capability rules ----

tl::expected<void, UcanError> validate_key_scope(const UcanToken& token) {
  const auto scope = token.payload.key_scope();
  if (token.payload.iss == token.payload.aud && !scope) return fail_validate(K_VALIDATE::SelfDelegationWithoutScope);
  if (!scope) return {};
  const std::string kid = token.signing_key_id();
  if (kid != *scope) return fail_validate(K_VALIDATE::KeyScopeMismatch, *scope, kid);
  return {};
}

tl::expected<void, UcanError> enforce_ucan_category_a(const UcanToken& token, std::span<const CapabilityUri> granted) {
  if (!token.header.kid || *token.header.kid == "#active") return {};
  if (*token.header.kid != "#agent") return fail_validate(K_VALIDATE::MalformedToken, "unrecognized signing key ID (kid): " + *token.header.kid);
  for (const auto& cap : granted) {
    if (trust::custody_violation::classify_action(cap.resource()) ==
        trust::custody_violation::ActionCategory::CategoryA)
      return fail_validate(K_VALIDATE::CategoryAViolation, cap.resource() + ":" + cap.action(), "#agent");
  }
  return {};
}

tl::expected<void, UcanError> verify_edge_attenuation(const UcanToken& child, const UcanToken& parent,
                                                      const CaveatResolver& caveat_resolver) {
  std::vector<CapabilityUri> parent_caps;
  for (const auto& a : parent.payload.att) {
    auto uri = CapabilityUri::from_str(a.with);
    if (!uri) return fail_validate(K_VALIDATE::MalformedToken, "unparseable capability URI in parent attestation: " + a.with);
    parent_caps.push_back(std::move(*uri));
  }
  for (const auto& a : child.payload.att) {
    auto uri = CapabilityUri::from_str(a.with);
    if (!uri) return fail_validate(K_VALIDATE::AttenuationViolation, uri.error().to_string());
    if (!capability::check_capability_match(parent_caps, *uri))
      return fail_validate(K_VALIDATE::AttenuationViolation, "child capability '" + a.with + "' not granted by parent");
  }
  const auto parent_caveats = caveat_resolver.resolve_caveats(parent);
  const auto child_caveats = caveat_resolver.resolve_caveats(child);
  auto stem = capability::att_set_has_outlet_stem(child.payload.att);
  if (!stem) return tl::unexpected(stem.error());
  using trust::caveats::AttenuationViolation;
  const InvocationCaveats unrestricted{};
  if (!parent_caveats && !child_caveats) {
    if (*stem) return caveat_violation(AttenuationViolation::origin_kind_unspecified(std::nullopt));
    return {};
  }
  if (parent_caveats && !child_caveats) {
    if (!*stem) {
      // Dropping the caveats would shed the parent's bounds (time box, counts,
      // amounts): every bound the parent sets must still be carried.
      InvocationCaveats bare;
      bare.origin_kind = parent_caveats->origin_kind.value_or(OutletKind::Action);
      if (auto r = parent_caveats->narrow(bare); !r) return caveat_violation(r.error());
      return {};
    }
    if (auto r = parent_caveats->narrow(unrestricted); !r) return caveat_violation(r.error());
    return caveat_violation(AttenuationViolation::origin_kind_unspecified(parent_caveats->origin_kind));
  }
  const InvocationCaveats& p = parent_caveats ? *parent_caveats : unrestricted;
  if (auto r = p.narrow(*child_caveats); !r) return caveat_violation(r.error());
  return verify_origin_kind_matches_stem_family(child_caveats->origin_kind, *stem, child.payload.att);
}

tl::expected<OutletKind, UcanError> classify_outlet_stem_family(std::span<const Attenuation> att) {
  bool query = false, call = false;
  for (const auto& a : att) {
    auto uri = CapabilityUri::from_str(a.with);
    if (!uri)
      return fail_validate(K_VALIDATE::MalformedToken, "unparseable capability URI '" + a.with +
                                         "' while classifying outlet stem family: " + uri.error().to_string());
    query |= uri->resource() == "outlet_query";
    call |= uri->resource() == "outlet_call";
  }
  if (query && call) return caveat_violation(trust::caveats::AttenuationViolation::mixed_stem());
  if (query) return OutletKind::Query;
  if (call) return OutletKind::Action;
  return fail_validate(K_VALIDATE::MalformedToken, "outlet-edge classifier/stem-family disagreement");
}

tl::expected<void, UcanError> verify_origin_kind_matches_stem_family(std::optional<OutletKind> origin_kind,
                                                                     bool has_outlet_stem,
                                                                     std::span<const Attenuation> att) {
  if (!has_outlet_stem) return {};
  auto family = classify_outlet_stem_family(att);
  if (!family) return tl::unexpected(family.error());
  if (origin_kind && *origin_kind != *family)
    return caveat_violation(trust::caveats::AttenuationViolation::origin_kind_mismatch(*family, *origin_kind));
  return {};
}

tl::expected<void, UcanError> verify_leaf_outlet_stem_consistency(const UcanToken& token,
                                                                  const CaveatResolver& caveat_resolver) {
  auto stem = capability::att_set_has_outlet_stem(token.payload.att);
  if (!stem) return tl::unexpected(stem.error());
  if (!*stem) return {};
  auto family = classify_outlet_stem_family(token.payload.att);
  if (!family) return tl::unexpected(family.error());
  auto caveats = caveat_resolver.resolve_caveats(token);
  if (caveats && caveats->origin_kind && *caveats->origin_kind != *family)
    return caveat_violation(trust::caveats::AttenuationViolation::origin_kind_mismatch(*family, *caveats->origin_kind));
  return {};
}

tl::expected<void, UcanError> verify_caveat_time_box(const InvocationCaveats& c, const clock::Clock& clock) {
  const std::uint64_t now = clock.now_secs();
  if (c.valid_from && now < *c.valid_from)
    return fail_validate(K_VALIDATE::CaveatTimeBoxViolation,
                "valid_from: now=" + std::to_string(now) + " < valid_from=" + std::to_string(*c.valid_from));
  if (c.valid_until && now > *c.valid_until)
    return fail_validate(K_VALIDATE::CaveatTimeBoxViolation,
                "valid_until: now=" + std::to_string(now) + " > valid_until=" + std::to_string(*c.valid_until));
  if (c.hours_of_day) {
    const std::uint64_t hour = (now / 3600) % 24;
    if ((*c.hours_of_day >> hour & 1u) == 0) {
      char mask[16];
      std::snprintf(mask, sizeof mask, "%08x", *c.hours_of_day);
      return fail_validate(K_VALIDATE::CaveatTimeBoxViolation,
                  "hours_of_day: current_utc_hour=" + std::to_string(hour) + " not in mask 0x" + mask);
    }
  }
  if (c.days_of_week) {
    const std::uint64_t weekday = (now / 86400 + 4) % 7;
    if ((static_cast<unsigned>(*c.days_of_week) >> weekday & 1u) == 0) {
      char mask[8];
      std::snprintf(mask, sizeof mask, "%02x", static_cast<unsigned>(*c.days_of_week));
      return fail_validate(K_VALIDATE::CaveatTimeBoxViolation,
                  "days_of_week: current_utc_weekday=" + std::to_string(weekday) + " not in mask 0x" + mask);
    }
  }
  return {};
}

}  // namespace qor::protocol::crypto::ucan::validate
