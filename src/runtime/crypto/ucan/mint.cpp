#include "runtime/crypto/ucan/mint.h"

#include "bytes/base64url.h"
#include "clock/clock.h"
#include "protocol/roles/capability/capability.h"
#include "protocol/roles/ceiling.h"
#include "protocol/ucan/caveats.h"
#include "protocol/ucan/nonce.h"

namespace qor::runtime::crypto::ucan::mint {

namespace pu = protocol::crypto::ucan;
using pu::capability::CapabilityUri;
using protocol::context::outlets::OutletKind;
using Kind = UcanError::Kind;

namespace {

tl::unexpected<UcanError> malformed(std::string text) { return tl::unexpected(UcanError::malformed(std::move(text))); }
tl::unexpected<UcanError> violation(std::string text) {
  return tl::unexpected(UcanError::of(Kind::AttenuationViolation, std::move(text)));
}

Ceiling effective_ceiling(const std::optional<Ceiling>& given) {
  if (given) return *given;
  auto set = protocol::context::roles::default_ceiling().to_ucan_string_set();
  return Ceiling(set.begin(), set.end());
}

tl::expected<void, UcanError> check_lifetime(std::uint64_t lifetime) {
  if (lifetime > MAX_LIFETIME_SECS) return tl::unexpected(UcanError::of(Kind::ExpiryTooFar, std::to_string(lifetime)));
  return {};
}

pu::UcanHeader build_header(const std::optional<did::SigningKeyId>& key, const std::optional<std::string>& key_scope) {
  return pu::UcanHeader::for_signing_key(key, key_scope);
}

bool is_outlet_resource(std::string_view resource) { return resource == "outlet_query" || resource == "outlet_call"; }

// Encodes, has the custody sign, and assembles the token.
tl::expected<UcanToken, UcanError> sign_token(pu::UcanHeader header, pu::UcanPayload payload,
                                              platform::KeyHandle key_handle, platform::KeyCustody& custody) {
  auto input = pu::signing_input(header, payload);
  if (!input) return tl::unexpected(input.error());
  auto signature = custody.sign(key_handle, util::as_bytes(*input));
  if (!signature) return malformed("signing failed: " + signature.error().to_string());
  UcanToken token;
  token.header = std::move(header);
  token.payload = std::move(payload);
  token.signature.assign(signature->begin(), signature->end());
  token.raw = *input + "." + util::base64url_encode(token.signature);
  return token;
}

}  // namespace

std::string compute_cid(const UcanToken& token) { return pu::proof_id(token.raw); }

tl::expected<void, UcanError> validate_key_scope(const std::optional<std::string>& key_scope) {
  if (key_scope && (key_scope->empty() || key_scope->front() != '#'))
    return malformed("key_scope must be a verification method fragment starting with '#', got: " + *key_scope);
  return {};
}

tl::expected<void, UcanError> reject_self_delegation_without_scope(std::string_view issuer, std::string_view audience,
                                                                   const std::optional<std::string>& key_scope) {
  if (issuer == audience && !key_scope) return malformed("self-delegation (iss == aud) requires key_scope (ADR-039)");
  return {};
}

tl::expected<std::optional<nlohmann::json>, UcanError> build_facts_with_key_scope(
    const std::optional<nlohmann::json>& facts, const std::optional<std::string>& key_scope) {
  if (!key_scope) return facts;
  nlohmann::json object = nlohmann::json::object();
  if (facts && facts->is_object())
    object = *facts;
  else if (facts)
    object["_original"] = *facts;
  if (auto it = object.find(std::string(pu::KEY_SCOPE_FACT)); it != object.end()) {
    if (!(it->is_string() && it->get<std::string>() == *key_scope))
      return malformed("facts.qor_key_scope conflicts with key_scope parameter");
  }
  object[std::string(pu::KEY_SCOPE_FACT)] = *key_scope;
  return std::optional<nlohmann::json>(std::move(object));
}

tl::expected<std::optional<InvocationCaveats>, UcanError> build_root_caveats(
    std::span<const protocol::context::roles::Capability> capabilities) {
  bool outlet = false;
  for (const auto& cap : capabilities) outlet = outlet || is_outlet_resource(cap.ucan_resource_action().first);
  if (!outlet) return std::optional<InvocationCaveats>{};
  auto checked = InvocationCaveats::try_new_for_root(InvocationCaveats{}, capabilities);
  if (!checked) return malformed("caveat-mint-limit-exceeded: " + checked.error().to_string());
  return std::optional<InvocationCaveats>{};  // a root token never carries nb
}

tl::expected<std::optional<InvocationCaveats>, UcanError> build_delegated_caveats(const DelegateParams& params) {
  auto has_outlet = pu::capability::att_set_has_outlet_stem(params.attenuations);
  if (!has_outlet) return violation("outlet-scope classification failed: " + has_outlet.error().to_string());
  if (!*has_outlet) return std::optional<InvocationCaveats>{};
  InvocationCaveats set = params.parent.payload.nb.value_or(InvocationCaveats{});
  bool query = false, call = false;
  for (const auto& a : params.attenuations) {
    auto uri = CapabilityUri::from_str(a.with);
    if (!uri)
      return violation("invalid capability URI '" + a.with + "' while inferring origin_kind: " + uri.error().to_string());
    query = query || uri->resource() == "outlet_query";
    call = call || uri->resource() == "outlet_call";
  }
  if (query && call)
    return violation(
        "origin-kind-mixed-stem: delegated set carries both outlet_query and outlet_call stems; origin_kind is "
        "ambiguous");
  const OutletKind inferred = query ? OutletKind::Query : OutletKind::Action;
  if (!(params.parent.payload.nb && params.parent.payload.nb->origin_kind)) set.origin_kind = inferred;
  auto checked = InvocationCaveats::try_new(std::move(set));
  if (!checked) return malformed("caveat-mint-limit-exceeded: " + checked.error().to_string());
  const InvocationCaveats parent = params.parent.payload.nb.value_or(InvocationCaveats{});
  if (auto narrowed = parent.narrow(*checked); !narrowed)
    return violation("caveat narrow violation: " + narrowed.error().to_string());
  return std::optional<InvocationCaveats>(std::move(*checked));
}

tl::expected<void, UcanError> verify_attestation_ceiling_compliance(std::span<const Attenuation> attenuations,
                                                                    const Ceiling& ceiling) {
  std::vector<CapabilityUri> uris;
  for (const auto& a : attenuations) {
    auto uri = CapabilityUri::from_str(a.with);
    if (!uri) return violation("invalid capability URI '" + a.with + "': " + uri.error().to_string());
    uris.push_back(std::move(*uri));
  }
  return pu::capability::verify_ceiling_compliance(uris, ceiling);
}

tl::expected<UcanToken, UcanError> mint_ucan(const MintParams& params, platform::KeyCustody& custody) {
  if (auto ok = validate_key_scope(params.key_scope); !ok) return tl::unexpected(ok.error());
  if (auto ok = reject_self_delegation_without_scope(params.issuer, params.audience, params.key_scope); !ok)
    return tl::unexpected(ok.error());
  if (auto ok = check_lifetime(params.lifetime_secs); !ok) return tl::unexpected(ok.error());
  auto caps = protocol::context::roles::parse_mint_capability_names(params.capabilities);
  if (!caps) return malformed(caps.error());
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<CapabilityUri> uris;
  for (const auto& cap : *caps) {
    pairs.push_back(cap.ucan_resource_action());
    uris.push_back(CapabilityUri::make(params.context_id, pairs.back().first, pairs.back().second));
  }
  if (auto ok = pu::capability::verify_ceiling_compliance(uris, effective_ceiling(params.ceiling)); !ok)
    return tl::unexpected(ok.error());
  const clock::SystemClock clock;
  const std::uint64_t now = clock.now_secs();
  pu::UcanPayload payload;
  for (const auto& [resource, action] : pairs)
    payload.att.push_back(Attenuation{"qor:ctx:" + params.context_id + "/" + resource + ":" + action, action});
  auto header = build_header(params.signing_key_id, params.key_scope);
  auto facts = build_facts_with_key_scope(params.facts, params.key_scope);
  if (!facts) return tl::unexpected(facts.error());
  if (auto nb = build_root_caveats(*caps); !nb) return tl::unexpected(nb.error());
  payload.iss = params.issuer;
  payload.aud = params.audience;
  payload.nnc = pu::nonce::generate_nonce(clock);
  payload.prf = params.proofs;
  payload.exp = now + params.lifetime_secs;
  payload.nbf = params.not_before;
  payload.fct = std::move(*facts);
  return sign_token(std::move(header), std::move(payload), params.key_handle, custody);
}

tl::expected<UcanToken, UcanError> delegate_ucan(const DelegateParams& params, platform::KeyCustody& custody) {
  if (auto ok = validate_key_scope(params.key_scope); !ok) return tl::unexpected(ok.error());
  if (auto ok = reject_self_delegation_without_scope(params.issuer, params.audience, params.key_scope); !ok)
    return tl::unexpected(ok.error());
  if (params.issuer != params.parent.payload.aud)
    return tl::unexpected(UcanError::of(Kind::AudienceMismatch, params.parent.payload.aud, params.issuer));
  std::vector<CapabilityUri> granted;
  for (const auto& a : params.parent.payload.att) {
    auto uri = CapabilityUri::from_str(a.with);
    if (!uri) return malformed("unparseable capability URI in parent token: " + a.with);
    granted.push_back(std::move(*uri));
  }
  for (const auto& a : params.attenuations) {
    auto uri = CapabilityUri::from_str(a.with);
    if (!uri) return violation("invalid capability URI '" + a.with + "': " + uri.error().to_string());
    if (!pu::capability::check_capability_match(granted, *uri))
      return violation("capability '" + a.with + "' is not granted by the parent token");
  }
  if (auto ok = verify_attestation_ceiling_compliance(params.attenuations, effective_ceiling(params.ceiling)); !ok)
    return tl::unexpected(ok.error());
  if (auto ok = check_lifetime(params.lifetime_secs); !ok) return tl::unexpected(ok.error());
  const clock::SystemClock clock;
  const std::uint64_t now = clock.now_secs();
  pu::UcanPayload payload;
  // The child names its parent only: each token lists the proofs of its own
  // issuer, and validation walks the chain one link at a time.
  payload.prf = {compute_cid(params.parent)};
  auto header = build_header(params.signing_key_id, params.key_scope);
  auto facts = build_facts_with_key_scope(params.facts, params.key_scope);
  if (!facts) return tl::unexpected(facts.error());
  auto nb = build_delegated_caveats(params);
  if (!nb) return tl::unexpected(nb.error());
  payload.iss = params.issuer;
  payload.aud = params.audience;
  payload.nnc = pu::nonce::generate_nonce(clock);
  payload.att = params.attenuations;
  payload.exp = now + params.lifetime_secs;
  payload.fct = std::move(*facts);
  payload.nb = std::move(*nb);
  return sign_token(std::move(header), std::move(payload), params.key_handle, custody);
}

}  // namespace qor::runtime::crypto::ucan::mint
