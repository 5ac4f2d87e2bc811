#include "runtime/context/state/staged.h"

#include <algorithm>
#include <limits>

#include "bytes/hex.h"
#include "protocol/context/context_error.h"

namespace qor::runtime::context::state {

namespace antispam = protocol::economy::antispam;

bool staged_change_effective(std::uint64_t effective_at, std::uint64_t observed_at, std::uint64_t notice_secs,
                             std::uint64_t now) {
  const std::uint64_t local_deadline = observed_at > std::numeric_limits<std::uint64_t>::max() - notice_secs
                                           ? std::numeric_limits<std::uint64_t>::max()
                                           : observed_at + notice_secs;
  return now >= std::max(effective_at, local_deadline);
}

std::string migration_state_json(const MigrationState& m) {
  nlohmann::ordered_json j;
  j["destination_context_id"] = m.destination_context_id;
  j["reason"] = m.reason;
  j["grace_period_end"] = m.grace_period_end;
  j["auto_invite"] = m.auto_invite;
  j["proposal_id"] = util::hex_encode(m.proposal_id);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

VelocityTrackerSnapshot snapshot_velocity_tracker(const antispam::SenderVelocityTracker& tracker) {
  return VelocityTrackerSnapshot{tracker.window_secs(), tracker.snapshot_entries()};
}

tl::expected<antispam::SenderVelocityTracker, protocol::context::ContextError> restore_velocity_tracker(
    const std::optional<VelocityTrackerSnapshot>& snapshot, std::uint64_t now, VelocityRestoreSource source) {
  if (!snapshot) return antispam::SenderVelocityTracker(antispam::VELOCITY_WINDOW_SECS);
  antispam::VelocitySnapshot entries = snapshot->entries;
  auto checked = antispam::SenderVelocityTracker::validate_and_sanitize_snapshot(
      entries, antispam::VELOCITY_WINDOW_SECS, now, antispam::SNAPSHOT_CLOCK_SKEW_SECS);
  if (!checked) {
    const char* prefix = source == VelocityRestoreSource::Restore ? "restore" : "import";
    return tl::unexpected(protocol::context::ContextError::persistence(
        std::string(prefix) + ": velocity snapshot validation failed: " + checked.error().to_string()));
  }
  return antispam::SenderVelocityTracker::from_snapshot(antispam::VELOCITY_WINDOW_SECS, std::move(entries));
}

}  // namespace qor::runtime::context::state
