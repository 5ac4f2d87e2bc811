#pragma once
// Spending tokens: a UCAN that a payer issues to itself, granting "spend" on
// "qor:spending:*" or "qor:spending:{context id}", with the payer's limits in
// the fact "spending_capability". A paid action validates the token (probing
// its nonce), goes through, and then commits the nonce.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "protocol/economy/currency.h"
#include "protocol/ucan/error.h"
#include "protocol/ucan/nonce.h"
#include "protocol/ucan/token.h"
#include "protocol/ucan/validate.h"
#include "record/record.h"

namespace qor::protocol::crypto::ucan::spending {

inline constexpr std::string_view SPENDING_PREFIX = "qor:spending:";
inline constexpr std::string_view SPEND_ABILITY = "spend";
inline constexpr std::uint64_t MAX_SPENDING_LIFETIME_SECS = 86'400;

using Amount = std::uint64_t;  // smallest units, a plain JSON integer here

// The economy's currency code: four bytes, the code's text padded with zeros.
using CurrencyCode = qor::protocol::economy::types::CurrencyCode;

struct SpendingError {
  enum class Kind {
    CapabilityRequired, InvalidResourceUri, CostExceedsPerAction, TotalExceeds, LifetimeTooLong, CurrencyMismatch,
    AttenuationViolation, AdapterNotAllowed, ScopeDoesNotCover, Ucan,
  };
  Kind kind;
  std::string message;
  std::optional<UcanError> ucan;  // for Kind::Ucan
  const std::string& to_string() const { return message; }
  bool operator==(const SpendingError&) const = default;

  static SpendingError from_ucan(UcanError e) {
    std::string m = "UCAN error: " + e.to_string();
    return {Kind::Ucan, std::move(m), std::move(e)};
  }
};

struct SpendingScope {
  std::optional<std::string> context_id;  // none: every context
  bool operator==(const SpendingScope&) const = default;
  static tl::expected<SpendingScope, SpendingError> parse(std::string_view uri);
};

struct SpendingCapability {
  Amount max_per_action = 0;
  Amount max_total = 0;
  CurrencyCode currency;
  record::Duration time_window;
  std::vector<std::string> allowed_adapters;  // empty: every adapter
  bool operator==(const SpendingCapability&) const = default;

  static tl::expected<SpendingCapability, SpendingError> from_ucan_token(const UcanToken& token);
};

// Scope and limits of an already authenticated token.
tl::expected<SpendingCapability, SpendingError> validate_spending_ucan(const UcanToken& token,
                                                                       std::string_view context_id,
                                                                       const std::optional<SpendingCapability>& parent,
                                                                       const clock::Clock& clock);

// The full check: header, payer as issuer and audience, key scope, chain,
// signature, time window, revocation, a nonce probe (nothing recorded), then
// scope and limits.
tl::expected<SpendingCapability, SpendingError> validate_spending_ucan_signed(
    const UcanToken& token, std::string_view context_id, std::string_view payer_did,
    const std::optional<SpendingCapability>& parent, const validate::DidResolver& did_resolver,
    nonce::NonceTracker& nonce_tracker, const RevocationChecker& revocation_checker,
    const ProofResolver& proof_resolver, std::uint64_t clock_skew_secs, const clock::Clock& clock);

// Whether a paid action of this cost may go ahead under the token.
tl::expected<void, SpendingError> check_spending_capability(const UcanToken* token, Amount cost,
                                                            std::string_view action);

// The child may only narrow currency, limits, window and adapters.
tl::expected<void, SpendingError> validate_spending_attenuation(const SpendingCapability& parent,
                                                                const SpendingCapability& child);

// Records the token's nonce once the paid action has gone through.
tl::expected<void, SpendingError> commit_spending_ucan_nonce(const UcanToken& token, nonce::NonceTracker& nonce_tracker);

}  // namespace qor::protocol::crypto::ucan::spending
