#pragma once
// Sender velocity: how many messages each sender recorded within a sliding
// window, for pricing fast senders higher. Pruning is lazy; time comes from
// the caller, in whole seconds.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "did/did.h"
#include "protocol/economy/message_pricing.h"
#include "protocol/economy/snapshot_error.h"

namespace qor::protocol::economy::antispam {

inline constexpr std::uint64_t VELOCITY_WINDOW_SECS = 60;
inline constexpr std::size_t MAX_ENTRIES_PER_SENDER = 4096;
inline constexpr std::uint64_t SNAPSHOT_CLOCK_SKEW_SECS = 5;

// Snapshot form: DID text -> entry timestamps in list order.
using VelocitySnapshot = std::unordered_map<std::string, std::vector<std::uint64_t>>;

class SenderVelocityTracker {
 public:
  explicit SenderVelocityTracker(std::uint64_t window_secs = VELOCITY_WINDOW_SECS) : window_secs_(window_secs) {}
  SenderVelocityTracker(SenderVelocityTracker&& other) noexcept;
  SenderVelocityTracker& operator=(SenderVelocityTracker&& other) noexcept;

  // Records one entry and returns its sequence number, for undoing exactly
  // this entry with rollback. A sender keeps at most 4096 entries.
  std::uint64_t record_message(const did::DID& sender, std::uint64_t now);
  // Live entries of the sender (pruning its expired ones); 0 if never recorded.
  std::uint64_t get_velocity(const did::DID& sender, std::uint64_t now);
  // Live entries of every sender, saturating.
  std::uint64_t aggregate_velocity(std::uint64_t now);
  // The price of the sender's next message at its current velocity.
  Amount compute_escalated_cost(const did::DID& sender, std::uint64_t now, Amount base_cost,
                                const EscalationConfig& escalation, std::optional<Amount> floor,
                                std::optional<Amount> cap);
  bool rollback(const did::DID& sender, std::uint64_t sequence);
  bool rollback_one_at(const did::DID& sender, std::uint64_t timestamp);
  // Forgets every sender; the window and the sequence counter stay.
  void clear();

  std::uint64_t window_secs() const { return window_secs_; }

  VelocitySnapshot snapshot_entries() const;
  static SenderVelocityTracker from_snapshot(std::uint64_t window_secs, VelocitySnapshot entries);
  // Refuses a timestamp beyond now+skew; drops timestamps older than the
  // window plus the skew; refuses a sender still above 4096 entries after that.
  static tl::expected<void, SnapshotValidationError> validate_and_sanitize_snapshot(VelocitySnapshot& entries,
                                                                                    std::uint64_t window_secs,
                                                                                    std::uint64_t now,
                                                                                    std::uint64_t skew);

 private:
  struct Entry {
    std::uint64_t timestamp;
    std::uint64_t sequence;
  };
  using Entries = std::vector<Entry>;
  std::uint64_t cutoff(std::uint64_t now) const { return now > window_secs_ ? now - window_secs_ : 0; }
  void prune(Entries& list, std::uint64_t now) const;
  template <class Pred>
  bool remove_first(const did::DID& sender, Pred&& pred);

  mutable std::mutex mu_;
  std::unordered_map<did::DID, Entries> senders_;
  std::uint64_t window_secs_;
  std::atomic<std::uint64_t> next_sequence_{0};
};

}  // namespace qor::protocol::economy::antispam
