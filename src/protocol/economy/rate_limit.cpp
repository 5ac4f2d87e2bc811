#include "protocol/economy/rate_limit.h"

#include <algorithm>

#include "common/log.h"
#include "protocol/economy/amount.h"

namespace qor::protocol::economy::antispam {

using types::saturating_add;
using types::saturating_mul;

namespace {
constexpr std::uint64_t MILLI = 1000;
}

tl::expected<void, SnapshotValidationError> HardRateLimitConfig::validate() const {
  if (burst == 0) return tl::unexpected(SnapshotValidationError::burst_zero());
  if (refill_per_kilosec == 0 || refill_per_kilosec > MAX_REFILL_PER_KILOSEC) {
    return tl::unexpected(SnapshotValidationError::refill_out_of_range(refill_per_kilosec));
  }
  return {};
}

TokenBucketLimiter::TokenBucketLimiter(TokenBucketLimiter&& other) noexcept
    : refill_per_kilosec_(other.refill_per_kilosec_), burst_(other.burst_) {
  std::lock_guard lock(other.mu_);
  buckets_ = std::move(other.buckets_);
}

TokenBucketLimiter& TokenBucketLimiter::operator=(TokenBucketLimiter&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock lock(mu_, other.mu_);
  refill_per_kilosec_ = other.refill_per_kilosec_;
  burst_ = other.burst_;
  buckets_ = std::move(other.buckets_);
  return *this;
}

std::uint64_t TokenBucketLimiter::cap_milli() const { return saturating_mul(burst_, MILLI); }

bool TokenBucketLimiter::try_consume(const did::DID& sender, std::uint64_t now) {
  const std::uint64_t cap = cap_milli();
  std::lock_guard lock(mu_);
  auto [it, fresh] = buckets_.try_emplace(sender, BucketState{cap, now});
  auto& [tokens, last_refill] = it->second;
  // A clock reading behind the last refill adds nothing and never moves it back.
  const std::uint64_t t = std::max(now, last_refill);
  const std::uint64_t added = saturating_mul(t - last_refill, refill_per_kilosec_);
  const std::uint64_t level = std::min(cap, saturating_add(tokens, added));
  last_refill = t;
  if (level >= MILLI) {
    tokens = level - MILLI;
    return true;
  }
  tokens = level;
  return false;
}

void TokenBucketLimiter::refund(const did::DID& sender) {
  const std::uint64_t cap = cap_milli();
  std::lock_guard lock(mu_);
  auto it = buckets_.find(sender);
  if (it == buckets_.end()) return;
  it->second.first = std::min(cap, saturating_add(it->second.first, MILLI));
}

BucketSnapshot TokenBucketLimiter::snapshot_entries() const {
  std::lock_guard lock(mu_);
  BucketSnapshot out;
  out.reserve(buckets_.size());
  for (const auto& [sender, state] : buckets_) out.emplace(sender.as_str(), state);
  return out;
}

TokenBucketLimiter TokenBucketLimiter::from_snapshot(std::uint64_t refill_per_kilosec, std::uint64_t burst,
                                                     BucketSnapshot entries) {
  TokenBucketLimiter limiter(refill_per_kilosec, burst);
  limiter.buckets_.reserve(entries.size());
  for (auto& [text, state] : entries) limiter.buckets_.emplace(did::DID(text), state);
  return limiter;
}

tl::expected<void, SnapshotValidationError> TokenBucketLimiter::validate_and_sanitize_snapshot(
    BucketSnapshot& entries, const HardRateLimitConfig& config, std::uint64_t now, std::uint64_t tolerance) {
  const std::uint64_t cap = saturating_mul(config.burst, MILLI);
  const std::uint64_t limit = saturating_add(now, tolerance);
  for (auto& [did, state] : entries) {
    auto& [tokens, last_refill] = state;
    if (tokens > cap) {
      log::warn(LOG_TARGET, "token bucket snapshot tokens exceeded burst; clamping",
                {{"did", did}, {"tokens_milli", tokens}, {"burst_milli", cap}});
      tokens = cap;
    }
    if (last_refill > limit) {
      log::warn(LOG_TARGET, "token bucket snapshot last_refill in future; clamping to now",
                {{"did", did}, {"last_refill", last_refill}, {"now", now}});
      last_refill = now;
    }
  }
  return {};
}

}  // namespace qor::protocol::economy::antispam
