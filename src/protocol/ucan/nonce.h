#pragma once
// Token nonces ("{unix millis}-{32 hex digits}") and the replay guard that
// refuses malformed, stale, future and already seen ones. Accepted nonces are
// kept until the later of 5 minutes after their token's expiry and 24 hours
// after they were recorded. A nonce is recorded only for a token that passed
// every other check, and each issuer may hold only a share of the tracker, so
// that no one signer can fill it and lock everyone else out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "protocol/ucan/error.h"

namespace qor::protocol::crypto::ucan {

namespace validate {

// What token validation needs of a replay guard.
class NonceTracker {
 public:
  virtual ~NonceTracker() = default;
  // Refuses a malformed, stale, future or already recorded nonce; changes nothing.
  virtual tl::expected<void, UcanError> check_replay(std::string_view nonce) = 0;
  // Refuses as check_replay does, then remembers the nonce past `expires_at`,
  // counted against the token's issuer.
  virtual tl::expected<void, UcanError> record(std::string_view nonce, std::uint64_t expires_at,
                                               std::string_view issuer) = 0;
  virtual tl::expected<void, UcanError> check_and_record(std::string_view nonce, std::uint64_t expires_at,
                                                         std::string_view issuer) {
    if (auto r = check_replay(nonce); !r) return r;
    return record(nonce, expires_at, issuer);
  }
};

// Accepts every nonce and remembers none: for checks that must not consume
// a token's nonce (broadcast subscriptions, the target side of a prepare).
class AcceptAllNonceTracker final : public NonceTracker {
 public:
  tl::expected<void, UcanError> check_replay(std::string_view) override { return {}; }
  tl::expected<void, UcanError> record(std::string_view, std::uint64_t, std::string_view) override { return {}; }
};

}  // namespace validate

namespace nonce {

inline constexpr std::uint64_t MAX_SKEW_MILLIS = 300'000;
inline constexpr std::uint64_t EXPIRY_GRACE_SECS = 300;
inline constexpr std::uint64_t RETENTION_SECS = 86'400;
inline constexpr std::uint64_t SWEEP_EVERY_RECORDS = 1'000;
inline constexpr std::uint64_t SWEEP_EVERY_SECS = 600;
inline constexpr std::size_t DEFAULT_CAPACITY = 100'000;
// Live nonces one issuer may hold at a time.
inline constexpr std::size_t DEFAULT_PER_ISSUER_CAPACITY = 10'000;

// "{clock millis}-{16 random bytes as lower-case hex}".
std::string generate_nonce(const clock::Clock& clock);

struct NonceEntry {
  std::uint64_t recorded_at = 0;  // Unix seconds
  std::uint64_t expires_at = 0;   // the token's exp
  std::string issuer;             // the token's iss; empty in entries kept before issuers were
  bool operator==(const NonceEntry&) const = default;
};

using NonceEntries = std::unordered_map<std::string, NonceEntry>;

// Not locked: its owner serialises access.
class NonceTracker final : public validate::NonceTracker {
 public:
  NonceTracker(std::string context_id, clock::SharedClock clock);
  // Restores persisted entries, dropping those already past their life and,
  // beyond `capacity`, those that expire first.
  static NonceTracker from_snapshot(std::string context_id, clock::SharedClock clock, NonceEntries entries);
  static NonceTracker from_snapshot_with_capacity(std::string context_id, clock::SharedClock clock,
                                                  NonceEntries entries, std::size_t capacity);

  tl::expected<void, UcanError> check_replay(std::string_view nonce) override;
  tl::expected<void, UcanError> record(std::string_view nonce, std::uint64_t expires_at,
                                       std::string_view issuer) override;

  // Live nonces one issuer may hold (DEFAULT_PER_ISSUER_CAPACITY unless set).
  void set_per_issuer_capacity(std::size_t n) { per_issuer_capacity_ = n; }
  std::size_t per_issuer_capacity() const { return per_issuer_capacity_; }
  std::size_t issuer_count(std::string_view issuer) const;

  const std::string& context_id() const { return context_id_; }
  // The persisted form, together with context_id().
  const NonceEntries& entries() const { return seen_; }
  std::size_t size() const { return seen_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  void sweep(std::uint64_t now);
  void recount();

  std::string context_id_;
  NonceEntries seen_;
  std::unordered_map<std::string, std::size_t> per_issuer_;
  std::size_t per_issuer_capacity_ = DEFAULT_PER_ISSUER_CAPACITY;
  std::uint64_t records_since_sweep_ = 0;
  std::uint64_t last_sweep_ = 0;
  std::size_t capacity_ = DEFAULT_CAPACITY;
  clock::SharedClock clock_;
};

}  // namespace nonce
}  // namespace qor::protocol::crypto::ucan
