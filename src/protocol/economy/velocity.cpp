#include "protocol/economy/velocity.h"

#include <algorithm>

#include "common/log.h"

namespace qor::protocol::economy::antispam {

SenderVelocityTracker::SenderVelocityTracker(SenderVelocityTracker&& other) noexcept
    : window_secs_(other.window_secs_) {
  std::lock_guard lock(other.mu_);
  senders_ = std::move(other.senders_);
  next_sequence_.store(other.next_sequence_.load());
}

SenderVelocityTracker& SenderVelocityTracker::operator=(SenderVelocityTracker&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock lock(mu_, other.mu_);
  senders_ = std::move(other.senders_);
  window_secs_ = other.window_secs_;
  next_sequence_.store(other.next_sequence_.load());
  return *this;
}

void SenderVelocityTracker::prune(Entries& list, std::uint64_t now) const {
  const std::uint64_t cut = cutoff(now);
  std::erase_if(list, [cut](const Entry& e) { return e.timestamp < cut; });
}

std::uint64_t SenderVelocityTracker::record_message(const did::DID& sender, std::uint64_t now) {
  std::lock_guard lock(mu_);
  Entries& list = senders_[sender];
  prune(list, now);
  constexpr std::size_t keep = MAX_ENTRIES_PER_SENDER - 1;
  if (list.size() > keep) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - keep));
    log::warn(LOG_TARGET, "velocity tracker per-sender cap hit; dropping oldest entries",
              {{"did", sender.as_str()}, {"cap", static_cast<std::uint64_t>(MAX_ENTRIES_PER_SENDER)}});
  }
  const std::uint64_t sequence = next_sequence_.fetch_add(1);
  list.push_back(Entry{now, sequence});
  return sequence;
}

std::uint64_t SenderVelocityTracker::get_velocity(const did::DID& sender, std::uint64_t now) {
  std::lock_guard lock(mu_);
  auto it = senders_.find(sender);
  if (it == senders_.end()) return 0;
  prune(it->second, now);
  return it->second.size();
}

std::uint64_t SenderVelocityTracker::aggregate_velocity(std::uint64_t now) {
  std::lock_guard lock(mu_);
  std::uint64_t total = 0;
  for (auto& [sender, list] : senders_) {
    prune(list, now);
    total = types::saturating_add(total, static_cast<std::uint64_t>(list.size()));
  }
  return total;
}

Amount SenderVelocityTracker::compute_escalated_cost(const did::DID& sender, std::uint64_t now, Amount base_cost,
                                                     const EscalationConfig& escalation,
                                                     std::optional<Amount> floor, std::optional<Amount> cap) {
  const std::uint64_t v = get_velocity(sender, now);
  return escalate(base_cost, v, escalation, floor, cap);
}

template <class Pred>
bool SenderVelocityTracker::remove_first(const did::DID& sender, Pred&& pred) {
  std::lock_guard lock(mu_);
  auto it = senders_.find(sender);
  if (it == senders_.end()) return false;
  Entries& list = it->second;
  auto found = std::find_if(list.begin(), list.end(), pred);
  if (found == list.end()) return false;
  *found = list.back();
  list.pop_back();
  return true;
}

bool SenderVelocityTracker::rollback(const did::DID& sender, std::uint64_t sequence) {
  return remove_first(sender, [sequence](const Entry& e) { return e.sequence == sequence; });
}

bool SenderVelocityTracker::rollback_one_at(const did::DID& sender, std::uint64_t timestamp) {
  return remove_first(sender, [timestamp](const Entry& e) { return e.timestamp == timestamp; });
}

void SenderVelocityTracker::clear() {
  std::lock_guard lock(mu_);
  senders_.clear();
}

VelocitySnapshot SenderVelocityTracker::snapshot_entries() const {
  std::lock_guard lock(mu_);
  VelocitySnapshot out;
  out.reserve(senders_.size());
  for (const auto& [sender, list] : senders_) {
    std::vector<std::uint64_t> stamps;
    stamps.reserve(list.size());
    for (const auto& e : list) stamps.push_back(e.timestamp);
    out.emplace(sender.as_str(), std::move(stamps));
  }
  return out;
}

SenderVelocityTracker SenderVelocityTracker::from_snapshot(std::uint64_t window_secs, VelocitySnapshot entries) {
  SenderVelocityTracker tracker(window_secs);
  std::uint64_t sequence = 0;
  for (auto& [text, stamps] : entries) {
    Entries list;
    list.reserve(stamps.size());
    for (std::uint64_t ts : stamps) list.push_back(Entry{ts, sequence++});
    tracker.senders_.emplace(did::DID(text), std::move(list));
  }
  tracker.next_sequence_.store(sequence);
  return tracker;
}

tl::expected<void, SnapshotValidationError> SenderVelocityTracker::validate_and_sanitize_snapshot(
    VelocitySnapshot& entries, std::uint64_t window_secs, std::uint64_t now, std::uint64_t skew) {
  const std::uint64_t limit = types::saturating_add(now, skew);
  const std::uint64_t cut = types::saturating_sub(types::saturating_sub(now, window_secs), skew);
  for (auto& [did, stamps] : entries) {
    auto future = std::find_if(stamps.begin(), stamps.end(), [limit](std::uint64_t ts) { return ts > limit; });
    if (future != stamps.end()) {
      return tl::unexpected(SnapshotValidationError::timestamp_in_future(did, *future, now, skew));
    }
    std::erase_if(stamps, [cut](std::uint64_t ts) { return ts < cut; });
    if (stamps.size() > MAX_ENTRIES_PER_SENDER) {
      return tl::unexpected(SnapshotValidationError::entry_count_exceeds_cap(did, stamps.size(), MAX_ENTRIES_PER_SENDER));
    }
  }
  return {};
}

}  // namespace qor::protocol::economy::antispam
