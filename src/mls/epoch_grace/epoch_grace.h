#pragma once
// Recently left MLS epochs with the end of their grace period: epoch numbers
// and times only, never key material.
#include <cstdint>
#include <map>
#include <vector>

#include "clock/clock.h"
#include "record/record.h"

namespace qor::mls::epoch_grace {

inline constexpr std::uint64_t GRACE_PERIOD_MS = 30'000;
inline constexpr std::size_t CAPACITY = 100;

// The exchanged form of one entry; whole seconds since the Unix epoch.
struct GraceEntry {
  std::uint64_t epoch = 0;
  std::uint64_t expires_at_unix_secs = 0;
  bool operator==(const GraceEntry&) const = default;
  static constexpr std::string_view record_name = "GraceEntry";
  static constexpr auto fields() {
    return std::tuple{record::field("epoch", &GraceEntry::epoch),
                      record::field("expires_at_unix_secs", &GraceEntry::expires_at_unix_secs)};
  }
};

class EpochGraceStore {
 public:
  static EpochGraceStore with_clock(clock::SharedClock clock) { return EpochGraceStore(std::move(clock)); }

  // Records a left epoch; returns the epochs dropped on the way (expired ones,
  // then at most one evicted). An epoch already present keeps its expiry.
  std::vector<std::uint64_t> add_epoch(std::uint64_t epoch);
  std::vector<std::uint64_t> expire_old_epochs();
  std::vector<GraceEntry> to_grace_entries() const;
  // Loads saved entries; returns the epochs it did not keep (expired or evicted).
  std::vector<std::uint64_t> restore_from_entries(const std::vector<GraceEntry>& entries);

  bool contains(std::uint64_t epoch) const { return expiry_.contains(epoch); }
  std::size_t size() const { return expiry_.size(); }

 private:
  explicit EpochGraceStore(clock::SharedClock clock) : clock_(std::move(clock)) {}
  std::uint64_t evict_one();

  std::map<std::uint64_t, std::uint64_t> expiry_;  // epoch -> expiry (ms)
  clock::SharedClock clock_;
};

}  // namespace qor::mls::epoch_grace
