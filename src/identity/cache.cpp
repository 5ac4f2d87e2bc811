#include "identity/cache.h"

#include <algorithm>

namespace qor::identity {

DidCache::DidCache(clock::SharedClock clock, std::shared_ptr<SequenceFloorStore> floor_store)
    : clock_(clock ? std::move(clock) : clock::system_clock()), floor_store_(std::move(floor_store)) {}

std::optional<std::pair<did::DidDocument, std::uint64_t>> DidCache::get(const std::string& did) const {
  Entry copy;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(did);
    if (it == entries_.end()) return std::nullopt;
    copy = it->second;
  }
  std::uint64_t now = clock_->now_secs();
  std::uint64_t age = now > copy.cached_at ? now - copy.cached_at : 0;
  std::uint64_t lifetime = copy.short_lived ? SHORT_LIVED_LIFETIME_SECS : CACHE_LIFETIME_SECS;
  if (age > lifetime) return std::nullopt;
  return std::make_pair(std::move(copy.document), copy.seq);
}

std::optional<std::uint64_t> DidCache::floor_of(const std::string& did) const {
  {
    std::lock_guard lock(mu_);
    if (auto it = floors_.find(did); it != floors_.end()) {
      if (it->second == 0) return std::nullopt;
      return it->second;
    }
  }
  std::optional<std::uint64_t> stored = floor_store_ ? floor_store_->load(did) : std::nullopt;
  std::lock_guard lock(mu_);
  auto& floor = floors_[did];
  floor = std::max(floor, stored.value_or(0));
  if (floor == 0) return std::nullopt;
  return floor;
}

void DidCache::raise(const std::string& did, std::uint64_t seq) {
  auto current = floor_of(did);
  if (current && *current >= seq) return;
  {
    std::lock_guard lock(mu_);
    auto& floor = floors_[did];
    if (floor >= seq) return;
    floor = seq;
  }
  if (floor_store_) floor_store_->save(did, seq);
}

void DidCache::insert(const std::string& did, did::DidDocument document, std::uint64_t seq) {
  raise(did, seq);
  std::lock_guard lock(mu_);
  std::uint64_t now = clock_->now_secs();
  auto it = entries_.find(did);
  if (it == entries_.end()) {
    entries_.emplace(did, Entry{std::move(document), seq, now, false});
    return;
  }
  if (seq < it->second.seq) return;
  if (seq == it->second.seq) {
    it->second.cached_at = now;
    return;
  }
  it->second.document = std::move(document);
  it->second.seq = seq;
  it->second.cached_at = now;
}

void DidCache::remove(const std::string& did) {
  std::lock_guard lock(mu_);
  entries_.erase(did);
}

void DidCache::mark_short_lived(const std::string& did) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(did); it != entries_.end()) it->second.short_lived = true;
}

std::optional<std::uint64_t> DidCache::peek_sequence(const std::string& did) const { return floor_of(did); }

std::optional<std::vector<std::string>> DidCache::peek_relay_urls(const std::string& did) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(did);
  if (it == entries_.end()) return std::nullopt;
  return it->second.document.relay_service_urls();
}

void DidCache::raise_floor(const std::string& did, std::uint64_t seq) { raise(did, seq); }

}  // namespace qor::identity
