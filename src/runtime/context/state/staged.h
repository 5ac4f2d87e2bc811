#pragma once
// Small records of a context's run-time state that the snapshot carries in
// optional fields: a governance-approved ceiling or economic-policy change
// waiting out its notice period, the migration of a context moving out to a
// successor, and the persisted per-sender times of the velocity tracker.
//
// All four are written as maps keyed by field name (positional arrays under
// the positional setting); readers take either form, every field required.
// Times are Unix seconds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/context/context_error.h"
#include "protocol/economy/economic_policy.h"
#include "protocol/economy/velocity.h"
#include "protocol/roles/capability/capability.h"
#include "record/record.h"

namespace qor::runtime::context::state {

using ProposalId = std::array<std::uint8_t, 32>;

inline constexpr std::uint64_t CEILING_NOTICE_SECS = 259'200;         // 72 hours
inline constexpr std::uint64_t ECONOMIC_POLICY_NOTICE_SECS = 86'400;  // 24 hours

// Whether a staged change may be applied at `now`: once the agreed notice
// period has ended (effective_at) and the full notice period has also passed
// since this member staged it (observed_at + notice, saturating), so a member
// that learnt of the change late still gives it the whole period.
bool staged_change_effective(std::uint64_t effective_at, std::uint64_t observed_at, std::uint64_t notice_secs,
                             std::uint64_t now);

struct PendingCeilingModification {
  std::vector<protocol::context::roles::Capability> new_capabilities;  // the ceiling to install, proposal order
  std::uint64_t notified_at = 0;   // execution time of the staging governance action
  std::uint64_t effective_at = 0;  // notified_at + 72 hours
  std::uint64_t observed_at = 0;   // this member's clock when it staged the change
  ProposalId proposal_id{};
  friend bool operator==(const PendingCeilingModification&, const PendingCeilingModification&) = default;

  bool is_effective(std::uint64_t now) const {
    return staged_change_effective(effective_at, observed_at, CEILING_NOTICE_SECS, now);
  }

  static constexpr std::string_view record_name = "PendingCeilingModification";
  static constexpr auto fields() {
    using P = PendingCeilingModification;
    return std::tuple{record::field("new_capabilities", &P::new_capabilities),
                      record::field("notified_at", &P::notified_at), record::field("effective_at", &P::effective_at),
                      record::field("observed_at", &P::observed_at), record::field("proposal_id", &P::proposal_id)};
  }
};

struct PendingEconomicPolicyChange {
  protocol::economy::types::EconomicPolicy new_policy;
  std::uint64_t notified_at = 0;
  std::uint64_t effective_at = 0;  // notified_at + 24 hours
  std::uint64_t observed_at = 0;
  ProposalId proposal_id{};
  friend bool operator==(const PendingEconomicPolicyChange&, const PendingEconomicPolicyChange&) = default;

  bool is_effective(std::uint64_t now) const {
    return staged_change_effective(effective_at, observed_at, ECONOMIC_POLICY_NOTICE_SECS, now);
  }

  static constexpr std::string_view record_name = "PendingEconomicPolicyChange";
  static constexpr auto fields() {
    using P = PendingEconomicPolicyChange;
    return std::tuple{record::field("new_policy", &P::new_policy), record::field("notified_at", &P::notified_at),
                      record::field("effective_at", &P::effective_at), record::field("observed_at", &P::observed_at),
                      record::field("proposal_id", &P::proposal_id)};
  }
};

struct MigrationState {
  std::string destination_context_id;  // the successor, 64 lower-case hex characters
  std::string reason;
  std::uint64_t grace_period_end = 0;  // execution time + grace period, saturating
  bool auto_invite = false;
  ProposalId proposal_id{};
  friend bool operator==(const MigrationState&, const MigrationState&) = default;

  static constexpr std::string_view record_name = "MigrationState";
  static constexpr auto fields() {
    using M = MigrationState;
    return std::tuple{record::field("destination_context_id", &M::destination_context_id),
                      record::field("reason", &M::reason), record::field("grace_period_end", &M::grace_period_end),
                      record::field("auto_invite", &M::auto_invite), record::field("proposal_id", &M::proposal_id)};
  }
};

// The JSON text the bindings hand out for a migration: the five keys, the
// proposal id as 64 lower-case hex characters.
std::string migration_state_json(const MigrationState& m);

struct VelocityTrackerSnapshot {
  std::uint64_t window_secs = 0;  // the tracker's window when taken; not used on restore
  protocol::economy::antispam::VelocitySnapshot entries;  // sender DID text -> times, oldest first
  friend bool operator==(const VelocityTrackerSnapshot&, const VelocityTrackerSnapshot&) = default;

  static constexpr std::string_view record_name = "VelocityTrackerSnapshot";
  static constexpr auto fields() {
    using V = VelocityTrackerSnapshot;
    return std::tuple{record::field("window_secs", &V::window_secs), record::field("entries", &V::entries)};
  }
};

// The snapshot of a live tracker.
VelocityTrackerSnapshot snapshot_velocity_tracker(const protocol::economy::antispam::SenderVelocityTracker& tracker);

// Which path rebuilds a tracker: the prefix of its error text.
enum class VelocityRestoreSource { Restore, Import };

// The tracker a restored or imported context starts with: always a 60 s
// window whatever the snapshot's window_secs; the entries checked against
// `now` with 5 s of skew first. An absent snapshot gives an empty tracker.
// Failure: "restore: velocity snapshot validation failed: ..." (or "import: ...").
tl::expected<protocol::economy::antispam::SenderVelocityTracker, protocol::context::ContextError>
restore_velocity_tracker(const std::optional<VelocityTrackerSnapshot>& snapshot, std::uint64_t now,
                         VelocityRestoreSource source);

}  // namespace qor::runtime::context::state
