#pragma once
// The hard rate limit: one token bucket per sender, refilled lazily at a fixed
// rate up to a fixed capacity. Tokens are counted in thousandths so slow rates
// need no fractions. Time comes from the caller, in whole seconds.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <tl/expected.hpp>

#include "did/did.h"
#include "protocol/economy/snapshot_error.h"
#include "record/record.h"

namespace qor::protocol::economy::antispam {

struct HardRateLimitConfig {
  std::uint64_t refill_per_kilosec = 200;  // thousandths of a token per second
  std::uint64_t burst = 10;                // capacity in whole tokens
  bool operator==(const HardRateLimitConfig&) const = default;

  static constexpr std::uint64_t MAX_REFILL_PER_KILOSEC = 1'000'000;
  // burst >= 1 (checked first), then 1 <= refill_per_kilosec <= 1'000'000.
  tl::expected<void, SnapshotValidationError> validate() const;

  static constexpr std::string_view record_name = "HardRateLimitConfig";
  static constexpr auto fields() {
    return std::tuple{record::field("refill_per_kilosec", &HardRateLimitConfig::refill_per_kilosec),
                      record::field("burst", &HardRateLimitConfig::burst)};
  }
};

// (tokens in thousandths, last refill in seconds)
using BucketState = std::pair<std::uint64_t, std::uint64_t>;
// Snapshot form: DID text -> bucket state, exactly as held.
using BucketSnapshot = std::unordered_map<std::string, BucketState>;

class TokenBucketLimiter {
 public:
  TokenBucketLimiter(std::uint64_t refill_per_kilosec, std::uint64_t burst)
      : refill_per_kilosec_(refill_per_kilosec), burst_(burst) {}
  explicit TokenBucketLimiter(const HardRateLimitConfig& c) : TokenBucketLimiter(c.refill_per_kilosec, c.burst) {}
  // Moving takes the other's buckets under its lock (a reconfigured limiter
  // replaces the live one by assignment).
  TokenBucketLimiter(TokenBucketLimiter&& other) noexcept;
  TokenBucketLimiter& operator=(TokenBucketLimiter&& other) noexcept;

  // Takes one token from the sender's bucket (a new sender starts full);
  // false when less than one token is there. A refusal still records the refill.
  bool try_consume(const did::DID& sender, std::uint64_t now);
  // Gives one token back to an existing bucket, never beyond the cap.
  void refund(const did::DID& sender);

  BucketSnapshot snapshot_entries() const;
  // Holds exactly these buckets; callers sanitize them first.
  static TokenBucketLimiter from_snapshot(std::uint64_t refill_per_kilosec, std::uint64_t burst,
                                          BucketSnapshot entries);
  // Repairs in place: tokens above the cap are cut to it; a last refill more
  // than `tolerance` ahead of `now` is set to `now`. Each repair is logged.
  static tl::expected<void, SnapshotValidationError> validate_and_sanitize_snapshot(
      BucketSnapshot& entries, const HardRateLimitConfig& config, std::uint64_t now, std::uint64_t tolerance);

  std::uint64_t refill_per_kilosec() const { return refill_per_kilosec_; }
  std::uint64_t burst() const { return burst_; }
  std::uint64_t cap_milli() const;

 private:
  std::uint64_t refill_per_kilosec_;
  std::uint64_t burst_;
  mutable std::mutex mu_;
  std::unordered_map<did::DID, BucketState> buckets_;
};

}  // namespace qor::protocol::economy::antispam
