#pragma once
// Token nonces ("{unix millis}-{32 hex digits}") and the replay guard that
// refuses malformed, stale, future and already seen ones. Accepted nonces are
// kept until the later of 5 minutes after their token's expiry and 24 hours
// after they were recorded.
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
  // Refuses as check_replay does, then remembers the nonce past `expires_at`.
  virtual tl::expected<void, UcanError> record(std::string_view nonce, std::uint64_t expires_at) = 0;
  virtual tl::expected<void, UcanError> check_and_record(std::string_view nonce, std::uint64_t expires_at) {
    if (auto r = check_replay(nonce); !r) return r;
    return record(nonce, expires_at);
  }
};

// Accepts every nonce and remembers none: for checks that must not consume
// a token's nonce (broadcast subscriptions, the target side of a prepare).
class AcceptAllNonceTracker final : public NonceTracker {
 public:
  tl::expected<void, UcanError> check_replay(std::string_view) override { return {}; }
  tl::expected<void, UcanError> record(std::string_view, std::uint64_t) override { return {}; }
};

}  // namespace validate

namespace nonce {

inline constexpr std::uint64_t MAX_SKEW_MILLIS = 300'000;
inline constexpr std::uint64_t EXPIRY_GRACE_SECS = 300;
inline constexpr std::uint64_t RETENTION_SECS = 86'400;
inline constexpr std::uint64_t SWEEP_EVERY_RECORDS = 1'000;
inline constexpr std::uint64_t SWEEP_EVERY_SECS = 600;
inline constexpr std::size_t DEFAULT_CAPACITY = 100'000;

// "{clock millis}-{16 random bytes as lower-case hex}".
std::string generate_nonce(const clock::Clock& clock);

struct NonceEntry {
  std::uint64_t recorded_at = 0;  // Unix seconds
  std::uint64_t expires_at = 0;   // the token's exp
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
  tl::expected<void, UcanError> record(std::string_view nonce, std::uint64_t expires_at) override;

  const std::string& context_id() const { return context_id_; }
  // The persisted form, together with context_id().
  const NonceEntries& entries() const { return seen_; }
  std::size_t size() const { return seen_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  void sweep(std::uint64_t now);

  std::string context_id_;
  NonceEntries seen_;
  std::uint64_t records_since_sweep_ = 0;
  std::uint64_t last_sweep_ = 0;
  std::size_t capacity_ = DEFAULT_CAPACITY;
  clock::SharedClock clock_;
};

}  // namespace nonce
}  // namespace qor::protocol::crypto::ucan
