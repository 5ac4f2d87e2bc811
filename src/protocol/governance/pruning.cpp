#include "protocol/governance/pruning.h"

#include <algorithm>
#include <type_traits>

namespace qor::protocol::context::governance {

using event_log::EventType;

tl::expected<void, std::string> validate_pruning_policy(const PruningPolicy& p) {
  const auto& r = p.event_type_retention;
  if (r.structural_retention_multiplier == 0) {
    return tl::unexpected(std::string("structural_retention_multiplier must be > 0"));
  }
  if (r.operational_retention_multiplier == 0) {
    return tl::unexpected(std::string("operational_retention_multiplier must be > 0"));
  }
  if (p.time_based) {
    const std::uint64_t secs = p.time_based->retention_secs;
    if (secs < MIN_RETENTION_SECS) {
      return tl::unexpected(std::string("time_based.retention_secs must be >= 2,592,000 (30 days)"));
    }
    // 128-bit product: retention_secs may be any u64.
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(secs) * r.structural_retention_multiplier;
    if (scaled < static_cast<unsigned __int128>(MIN_STRUCTURAL_RETENTION_SECS) * MULTIPLIER_ONE) {
      return tl::unexpected(
          std::string("effective structural event retention must be >= 7,776,000 seconds (90 days)"));
    }
  }
  return {};
}

bool is_structural_event(EventType t) {
  switch (t) {
    case EventType::ContextCreated:
    case EventType::ContextClosing:
    case EventType::ContextClosed:
    case EventType::ContextExpired:
    case EventType::MemberJoined:
    case EventType::MemberLeft:
    case EventType::RoleAssigned:
    case EventType::GovernanceAction:
    case EventType::ConsistencyCheckpoint:
    case EventType::MemberBlocked:
    case EventType::AdminTransferred:
    case EventType::CeilingModified:
    case EventType::CeilingModificationPending:
    case EventType::ThresholdModified:
    case EventType::SignerAdded:
    case EventType::SignerRemoved:
    case EventType::ChildContextCreated:
    case EventType::ContextPromoted:
    case EventType::ContentKeysRotated:
    case EventType::MemberReset:
    case EventType::MemberSuspended:
    case EventType::MemberSuspendedAll:
    case EventType::MemberUnblocked:
    case EventType::AccessRestored:
    case EventType::GovernanceReconfigured:
    case EventType::GovernanceFreezeExpired:
    case EventType::HardRateLimitModified:
    case EventType::EconomicPolicyLocked:
    case EventType::ContextMigrationStarted:
    case EventType::OutletRemoved:
    case EventType::PruningPolicyModified:
    case EventType::ContextTombstoned:
    case EventType::ContextMigrationCancelled:
    case EventType::TtlExtended:
    case EventType::TtlExtensionRejected:
    case EventType::AccessRevoked:
    case EventType::SpendApproved:
    case EventType::ConsequenceTriggered:
    case EventType::ConsequenceEnforced:
    case EventType::ConsequenceEnforcementFailed:
    case EventType::ConsequenceEscalatedToSuspendAll:
    case EventType::RecoveryEpochAdvanced:
    case EventType::AppBound:
    case EventType::AppUnbound:
      return true;
    default:
      return false;
  }
}

namespace {

template <class E>
std::uint64_t prune_count(const PruningPolicy& p, std::uint64_t checkpoint_event_count, std::span<const E> events,
                          std::optional<std::uint64_t> now_secs) {
  const std::uint64_t n = events.size();
  if (n == 0) return 0;
  // Only events the checkpoint covers may go.
  const std::uint64_t t = std::min(n, checkpoint_event_count);

  std::uint64_t age_count = 0;
  if (p.time_based && checkpoint_event_count > 0 && now_secs) {
    const std::uint64_t base = std::max(p.time_based->retention_secs, MIN_RETENTION_SECS);
    const unsigned __int128 stretched = static_cast<unsigned __int128>(base) *
                                        p.event_type_retention.structural_retention_multiplier / MULTIPLIER_ONE;
    // A structural retention past u64 keeps such events forever; saturate.
    const std::uint64_t structural =
        stretched > UINT64_MAX ? UINT64_MAX : std::max<std::uint64_t>(base, static_cast<std::uint64_t>(stretched));
    // A prefix only: the first event still inside its retention keeps itself
    // and everything after it.
    while (age_count < t) {
      const auto& e = events[age_count];
      EventType type;
      if constexpr (std::is_same_v<E, PrunableEvent>) {
        type = e.type;
      } else {
        type = e.event_type;
      }
      const std::uint64_t retention = is_structural_event(type) ? structural : base;
      const std::uint64_t cutoff = *now_secs > retention ? *now_secs - retention : 0;
      if (e.timestamp >= cutoff) break;
      ++age_count;
    }
  }

  std::uint64_t size_count = 0;
  if (p.size_based && n > p.size_based->max_event_count) {
    size_count = std::min(n - p.size_based->max_event_count, t);
  }
  return std::max(age_count, size_count);
}

}  // namespace

std::uint64_t events_to_prune(const PruningPolicy& p, std::uint64_t checkpoint_event_count,
                              std::span<const PrunableEvent> events, std::optional<std::uint64_t> now_secs) {
  return prune_count(p, checkpoint_event_count, events, now_secs);
}

std::uint64_t events_to_prune(const PruningPolicy& p, std::uint64_t checkpoint_event_count,
                              std::span<const event_log::Event> events, std::optional<std::uint64_t> now_secs) {
  return prune_count(p, checkpoint_event_count, events, now_secs);
}

}  // namespace qor::protocol::context::governance
