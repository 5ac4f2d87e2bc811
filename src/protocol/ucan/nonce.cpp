#include "protocol/ucan/nonce.h"

#include <algorithm>
#include <array>
#include <limits>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::protocol::crypto::ucan::nonce {
namespace {

using u128 = unsigned __int128;

tl::unexpected<UcanError> fail(UcanError::Kind kind, std::string detail) {
  return tl::unexpected(UcanError::of(kind, std::move(detail)));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Unsigned decimal of up to 128 bits with one optional leading "+".
bool parse_timestamp(std::string_view text, u128& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  u128 value = 0;
  const u128 max = ~u128{0};
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string generate_nonce(const clock::Clock& clock) {
  const std::uint64_t millis = clock.now_millis();
  std::array<std::uint8_t, 16> random{};
  primitives::random_fill(random);
  return std::to_string(millis) + "-" + util::hex_encode(random);
}

NonceTracker::NonceTracker(std::string context_id, clock::SharedClock clock)
    : context_id_(std::move(context_id)), clock_(std::move(clock)) {
  last_sweep_ = clock_->now_secs();
}

NonceTracker NonceTracker::from_snapshot(std::string context_id, clock::SharedClock clock, NonceEntries entries) {
  return from_snapshot_with_capacity(std::move(context_id), std::move(clock), std::move(entries), DEFAULT_CAPACITY);
}

NonceTracker NonceTracker::from_snapshot_with_capacity(std::string context_id, clock::SharedClock clock,
                                                       NonceEntries entries, std::size_t capacity) {
  NonceTracker tracker(std::move(context_id), std::move(clock));
  tracker.capacity_ = capacity;
  tracker.seen_ = std::move(entries);
  const std::uint64_t now = tracker.clock_->now_secs();
  tracker.sweep(now);
  tracker.last_sweep_ = now;
  if (tracker.seen_.size() > capacity) {
    std::vector<std::pair<std::string, NonceEntry>> ordered(tracker.seen_.begin(), tracker.seen_.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      if (a.second.expires_at != b.second.expires_at) return a.second.expires_at > b.second.expires_at;
      if (a.second.recorded_at != b.second.recorded_at) return a.second.recorded_at > b.second.recorded_at;
      return a.first < b.first;
    });
    ordered.resize(capacity);
    tracker.seen_ = NonceEntries(std::make_move_iterator(ordered.begin()), std::make_move_iterator(ordered.end()));
  }
  tracker.recount();
  return tracker;
}

tl::expected<void, UcanError> NonceTracker::check_replay(std::string_view nonce) {
  const std::size_t dash = nonce.find('-');
  if (dash == std::string_view::npos)
    return fail(UcanError::Kind::InvalidNonceFormat, "missing '-' separator in nonce: " + std::string(nonce));
  const std::string_view prefix = nonce.substr(0, dash);
  const std::string_view suffix = nonce.substr(dash + 1);
  u128 timestamp = 0;
  if (!parse_timestamp(prefix, timestamp))
    return fail(UcanError::Kind::InvalidNonceFormat, "non-numeric timestamp in nonce: " + std::string(prefix));
  if (suffix.size() != 32 || !std::all_of(suffix.begin(), suffix.end(), is_hex))
    return fail(UcanError::Kind::InvalidNonceFormat,
                "invalid hex suffix in nonce (expected 32 hex chars): " + std::string(suffix));
  // Whole seconds, not the clock's millisecond reading: the window is coarse
  // on purpose so that the check agrees with the tracker's entry times.
  const u128 now_ms = static_cast<u128>(clock_->now_secs()) * 1000;
  // A timestamp near 2^128 must not wrap to "recent".
  const bool too_old = timestamp <= ~u128{0} - MAX_SKEW_MILLIS ? timestamp + MAX_SKEW_MILLIS < now_ms : false;
  if (too_old) return fail(UcanError::Kind::NonceTooOld, std::string(nonce));
  if (timestamp > now_ms + MAX_SKEW_MILLIS) return fail(UcanError::Kind::NonceFromFuture, std::string(nonce));
  if (seen_.contains(std::string(nonce))) return fail(UcanError::Kind::NonceReused, std::string(nonce));
  return {};
}

std::size_t NonceTracker::issuer_count(std::string_view issuer) const {
  auto it = per_issuer_.find(std::string(issuer));
  return it == per_issuer_.end() ? 0 : it->second;
}

tl::expected<void, UcanError> NonceTracker::record(std::string_view nonce, std::uint64_t expires_at,
                                                   std::string_view issuer) {
  if (auto r = check_replay(nonce); !r) return r;
  if (seen_.size() >= capacity_ || issuer_count(issuer) >= per_issuer_capacity_) {
    const std::uint64_t now = clock_->now_secs();
    sweep(now);
    records_since_sweep_ = 0;
    last_sweep_ = now;
    if (seen_.size() >= capacity_) return fail(UcanError::Kind::NonceTrackerFull, std::to_string(capacity_));
    if (const std::size_t held = issuer_count(issuer); held >= per_issuer_capacity_)
      return tl::unexpected(UcanError::of(UcanError::Kind::IssuerNonceLimit, std::string(issuer), std::to_string(held)));
  }
  const std::uint64_t now = clock_->now_secs();
  seen_.emplace(std::string(nonce), NonceEntry{now, expires_at, std::string(issuer)});
  ++per_issuer_[std::string(issuer)];
  ++records_since_sweep_;
  if (records_since_sweep_ >= SWEEP_EVERY_RECORDS || now >= saturating_add(last_sweep_, SWEEP_EVERY_SECS)) {
    const std::uint64_t t = clock_->now_secs();
    sweep(t);
    records_since_sweep_ = 0;
    last_sweep_ = t;
  }
  return {};
}

void NonceTracker::sweep(std::uint64_t now) {
  std::erase_if(seen_, [&](const auto& kv) {
    const bool gone = saturating_add(kv.second.expires_at, EXPIRY_GRACE_SECS) < now &&
                      saturating_add(kv.second.recorded_at, RETENTION_SECS) < now;
    if (gone) {
      auto it = per_issuer_.find(kv.second.issuer);
      if (it != per_issuer_.end() && --it->second == 0) per_issuer_.erase(it);
    }
    return gone;
  });
}

void NonceTracker::recount() {
  per_issuer_.clear();
  for (const auto& [_, entry] : seen_) ++per_issuer_[entry.issuer];
}

}  // namespace qor::protocol::crypto::ucan::nonce
