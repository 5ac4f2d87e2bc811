#include "protocol/ucan/spending.h"

#include <algorithm>

#include "bytes/quote.h"
#include "protocol/ucan/revoke.h"

namespace qor::protocol::crypto::ucan::spending {
namespace {

using K = SpendingError::Kind;

tl::unexpected<SpendingError> fail_spending(K kind, std::string message) {
  return tl::unexpected(SpendingError{kind, std::move(message), std::nullopt});
}
tl::unexpected<SpendingError> required(std::string detail) {
  return fail_spending(K::CapabilityRequired, "spending capability required: " + detail);
}
tl::unexpected<SpendingError> ucan(UcanError e) { return tl::unexpected(SpendingError::from_ucan(std::move(e))); }
tl::unexpected<SpendingError> attenuation(std::string detail) {
  return fail_spending(K::AttenuationViolation, "spending attenuation violation: " + detail);
}

bool is_spending_resource(std::string_view with) {
  return with.size() > 12 && with.starts_with(SPENDING_PREFIX);
}

// The capability as read from the facts: field table for the reader.
struct CapabilityRecord {
  Amount max_per_action = 0;
  Amount max_total = 0;
  CurrencyCode currency;
  record::Duration time_window;
  std::vector<std::string> allowed_adapters;
  static constexpr std::string_view record_name = "SpendingCapability";
  static constexpr auto fields() {
    return std::tuple{record::field("max_per_action", &CapabilityRecord::max_per_action),
                      record::field("max_total", &CapabilityRecord::max_total),
                      record::field("currency", &CapabilityRecord::currency),
                      record::field("time_window", &CapabilityRecord::time_window),
                      record::field("allowed_adapters", &CapabilityRecord::allowed_adapters)};
  }
};

std::string debug_list_spending(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += util::debug_quoted(items[i]);
  }
  return out + "]";
}

}  // namespace

tl::expected<SpendingScope, SpendingError> SpendingScope::parse(std::string_view uri) {
  if (uri.size() > 12 && uri.starts_with(SPENDING_PREFIX)) {
    const std::string_view rest = uri.substr(SPENDING_PREFIX.size());
    if (rest.empty()) return fail_spending(K::InvalidResourceUri, "invalid spending resource URI: " + std::string(uri));
    if (rest == "*") return SpendingScope{std::nullopt};
    return SpendingScope{std::string(rest)};
  }
  return fail_spending(K::InvalidResourceUri, "invalid spending resource URI: " + std::string(uri));
}

tl::expected<SpendingCapability, SpendingError> SpendingCapability::from_ucan_token(const UcanToken& token) {
  const auto& fct = token.payload.fct;
  if (!fct) return required("UCAN token has no facts field");
  if (!fct->is_object() || !fct->contains("spending_capability"))
    return required("UCAN facts missing 'spending_capability' key");
  const std::string text = (*fct)["spending_capability"].dump();
  auto rec = record::from_json<CapabilityRecord>(text);
  if (!rec) return required("failed to deserialize spending capability from UCAN facts: " + rec.error().message);
  return SpendingCapability{rec->max_per_action, rec->max_total, rec->currency, rec->time_window,
                            std::move(rec->allowed_adapters)};
}

tl::expected<SpendingCapability, SpendingError> validate_spending_ucan(const UcanToken& token,
                                                                       std::string_view context_id,
                                                                       const std::optional<SpendingCapability>& parent,
                                                                       const clock::Clock& clock) {
  const Attenuation* entry = nullptr;
  for (const auto& a : token.payload.att) {
    if (is_spending_resource(a.with) && a.can == SPEND_ABILITY) {
      entry = &a;
      break;
    }
  }
  if (!entry) return required("UCAN token has no spending attestation");
  auto scope = SpendingScope::parse(entry->with);
  if (!scope) return tl::unexpected(scope.error());
  if (scope->context_id && *scope->context_id != context_id)
    return fail_spending(K::ScopeDoesNotCover,
                "spending UCAN scope " + entry->with + " does not cover context " + std::string(context_id));
  auto cap = SpendingCapability::from_ucan_token(token);
  if (!cap) return cap;
  const std::uint64_t now = clock.now_secs();
  const std::uint64_t exp = token.payload.exp;
  const std::uint64_t ahead = exp > now ? exp - now : 0;
  if (ahead > MAX_SPENDING_LIFETIME_SECS) {
    const std::uint64_t lifetime =
        token.payload.nbf ? (exp > *token.payload.nbf ? exp - *token.payload.nbf : 0) : ahead;
    if (lifetime > MAX_SPENDING_LIFETIME_SECS)
      return fail_spending(K::LifetimeTooLong, "spending UCAN expiry " + std::to_string(lifetime) + "s exceeds 24h maximum (" +
                                          std::to_string(MAX_SPENDING_LIFETIME_SECS) + "s)");
  }
  if (parent)
    if (auto r = validate_spending_attenuation(*parent, *cap); !r) return tl::unexpected(r.error());
  return cap;
}

tl::expected<SpendingCapability, SpendingError> validate_spending_ucan_signed(
    const UcanToken& token, std::string_view context_id, std::string_view payer_did,
    const std::optional<SpendingCapability>& parent, const validate::DidResolver& did_resolver,
    nonce::NonceTracker& nonce_tracker, const RevocationChecker& revocation_checker,
    const ProofResolver& proof_resolver, std::uint64_t clock_skew_secs, const clock::Clock& clock) {
  using UK = UcanError::Kind;
  if (auto r = token.header.validate(); !r) return ucan(r.error());
  if (token.payload.iss != payer_did) return ucan(UcanError::of(UK::InvalidIssuer, std::string(payer_did), token.payload.iss));
  if (token.payload.aud != payer_did)
    return ucan(UcanError::of(UK::AudienceMismatch, std::string(payer_did), token.payload.aud));
  if (auto r = validate::validate_key_scope(token); !r) return ucan(r.error());
  const validate::NoCaveatResolver no_caveats;
  auto root = validate::verify_delegation_chain(token, did_resolver, proof_resolver, revocation_checker, no_caveats,
                                                clock_skew_secs, clock);
  if (!root) return ucan(root.error());
  if (*root != payer_did) return ucan(UcanError::of(UK::InvalidIssuer, std::string(payer_did), *root));
  if (auto r = validate::verify_signature(token, did_resolver); !r) return ucan(r.error());
  if (auto r = validate::verify_expiry(token, clock_skew_secs, clock); !r) return ucan(r.error());
  const std::string id = revoke::compute_revocation_cid(token.raw);
  if (revocation_checker.is_revoked(id)) return ucan(UcanError::of(UK::TokenRevoked, id));
  if (auto r = nonce_tracker.check_replay(token.payload.nnc); !r) return ucan(r.error());
  return validate_spending_ucan(token, context_id, parent, clock);
}

tl::expected<void, SpendingError> check_spending_capability(const UcanToken* token, Amount cost,
                                                            std::string_view action) {
  if (cost == 0) return {};
  if (!token)
    return required("paid action '" + std::string(action) + "' costs " + std::to_string(cost) +
                    " but no spending UCAN provided");
  auto cap = SpendingCapability::from_ucan_token(*token);
  if (!cap) return tl::unexpected(cap.error());
  if (cap->max_per_action < cost)
    return fail_spending(K::CostExceedsPerAction, "action cost " + std::to_string(cost) + " exceeds max_per_action " +
                                             std::to_string(cap->max_per_action) + " (currency: " +
                                             std::string(cap->currency.as_str()) + ")");
  return {};
}

tl::expected<void, SpendingError> validate_spending_attenuation(const SpendingCapability& parent,
                                                                const SpendingCapability& child) {
  if (parent.currency != child.currency)
    return attenuation("currency mismatch: parent=" + std::string(parent.currency.as_str()) + ", child=" + std::string(child.currency.as_str()));
  if (child.max_per_action > parent.max_per_action)
    return attenuation("max_per_action widened: parent=" + std::to_string(parent.max_per_action) +
                       ", child=" + std::to_string(child.max_per_action));
  if (child.max_total > parent.max_total)
    return attenuation("max_total widened: parent=" + std::to_string(parent.max_total) +
                       ", child=" + std::to_string(child.max_total));
  if (std::pair{child.time_window.secs, child.time_window.nanos} >
      std::pair{parent.time_window.secs, parent.time_window.nanos})
    return attenuation("time_window widened: parent=" + std::to_string(parent.time_window.secs) +
                       "s, child=" + std::to_string(child.time_window.secs) + "s");
  if (!parent.allowed_adapters.empty()) {
    if (child.allowed_adapters.empty())
      return attenuation("child has unrestricted adapters but parent restricts to: " +
                         debug_list_spending(parent.allowed_adapters));
    for (const auto& a : child.allowed_adapters)
      if (std::find(parent.allowed_adapters.begin(), parent.allowed_adapters.end(), a) == parent.allowed_adapters.end())
        return attenuation("adapter '" + a + "' not in parent's allowed_adapters: " +
                           debug_list_spending(parent.allowed_adapters));
  }
  return {};
}

tl::expected<void, SpendingError> commit_spending_ucan_nonce(const UcanToken& token,
                                                             nonce::NonceTracker& nonce_tracker) {
  if (auto r = nonce_tracker.record(token.payload.nnc, token.payload.exp, token.payload.iss); !r)
    return ucan(r.error());
  return {};
}

}  // namespace qor::protocol::crypto::ucan::spending
