#include "mls/epoch_grace/epoch_grace.h"

#include <limits>

namespace qor::mls::epoch_grace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::vector<std::uint64_t> EpochGraceStore::expire_old_epochs() {
  auto now = clock_->now_millis();
  std::vector<std::uint64_t> out;
  for (auto it = expiry_.begin(); it != expiry_.end();) {
    if (it->second <= now) {
      out.push_back(it->first);
      it = expiry_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::uint64_t EpochGraceStore::evict_one() {
  // Earliest expiry; among equal expiries the lowest epoch (the map is ordered by epoch).
  auto victim = expiry_.begin();
  for (auto it = expiry_.begin(); it != expiry_.end(); ++it)
    if (it->second < victim->second) victim = it;
  auto epoch = victim->first;
  expiry_.erase(victim);
  return epoch;
}

std::vector<std::uint64_t> EpochGraceStore::add_epoch(std::uint64_t epoch) {
  auto out = expire_old_epochs();
  if (expiry_.contains(epoch)) return out;
  if (expiry_.size() >= CAPACITY) out.push_back(evict_one());
  auto now = clock_->now_millis();
  expiry_[epoch] = now > U64_MAX - GRACE_PERIOD_MS ? U64_MAX : now + GRACE_PERIOD_MS;
  return out;
}

std::vector<GraceEntry> EpochGraceStore::to_grace_entries() const {
  auto now = clock_->now_millis();
  std::vector<GraceEntry> out;
  for (const auto& [epoch, exp] : expiry_)
    if (exp > now) out.push_back({epoch, exp / 1000});
  return out;
}

std::vector<std::uint64_t> EpochGraceStore::restore_from_entries(const std::vector<GraceEntry>& entries) {
  auto now = clock_->now_secs();
  std::vector<std::uint64_t> out;
  for (const auto& e : entries) {
    if (e.expires_at_unix_secs <= now) {
      out.push_back(e.epoch);
    } else if (!expiry_.contains(e.epoch)) {
      expiry_[e.epoch] = e.expires_at_unix_secs > U64_MAX / 1000 ? U64_MAX : e.expires_at_unix_secs * 1000;
    }
  }
  while (expiry_.size() > CAPACITY) out.push_back(evict_one());
  return out;
}

}  // namespace qor::mls::epoch_grace
