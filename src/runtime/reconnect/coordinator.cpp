#include "runtime/reconnect/coordinator.h"

#include "common/log.h"

#include <limits>

namespace qor::runtime::reconnect {

namespace asio = boost::asio;

namespace {
std::uint64_t tier_add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<std::uint64_t> epoch_or_warn(const SyncResult<std::optional<std::uint64_t>>& lookup,
                                           const std::string& context_id, std::string_view source) {
  if (lookup) return *lookup;
  log::warn(COORDINATOR_TARGET, "Phase 2: epoch lookup failed, skipping epoch reconciliation",
            {{"context_id", context_id}, {"source", source}, {"error", lookup.error().text()}});
  return std::nullopt;
}
}  // namespace

std::string_view tier_str(OfflineTier tier) {
  switch (tier) {
    case OfflineTier::Short:
      return "short";
    case OfflineTier::Extended:
      return "extended";
    case OfflineTier::Long:
      return "long";
  }
  return "long";
}

std::pair<std::string_view, bool> outcome_str(const SyncOutcome& outcome) {
  using K = SyncOutcome::Kind;
  switch (outcome.kind) {
    case K::Pending:
      return {"pending", false};
    case K::FullyCaughtUp:
      return {"fully_caught_up", true};
    case K::FastForwarded:
      return {"fast_forwarded", true};
    case K::Reset:
      return {"reset", true};
    case K::ContextGone:
      return {"context_gone", true};
    case K::Failed:
      return {"failed", false};
  }
  return {"failed", false};
}

EpochCatchUpState EpochCatchUpState::start(std::string context_id, std::uint64_t start_epoch,
                                           std::uint64_t target_epoch) {
  EpochCatchUpState s;
  s.context_id = std::move(context_id);
  s.start_epoch = start_epoch;
  s.target_epoch = target_epoch;
  return s;
}

void EpochCatchUpState::record_commit_processed() {
  commits_processed = tier_add_saturating(commits_processed, 1);
  if (tier_add_saturating(start_epoch, commits_processed) >= target_epoch) {
    phase = Phase::Complete;
    reason.clear();
  }
}

void EpochCatchUpState::transition_to_fast_forward() {
  phase = Phase::FastForward;
  from_epoch = tier_add_saturating(start_epoch, commits_processed);
  to_epoch = target_epoch;
}

std::optional<std::uint64_t> ReconnectionCoordinator::last_contact(std::string_view context_id) const {
  auto it = last_relay_contacts_.find(context_id);
  if (it == last_relay_contacts_.end()) return std::nullopt;
  return it->second;
}

OfflineTier ReconnectionCoordinator::classify_context(std::string_view context_id, std::uint64_t now_secs) const {
  // Without a known last contact nothing says the context was away long:
  // the short tier fetches everything the relays still hold for it, which
  // loses nothing, where a re-join would throw the context's place away.
  auto contact = last_contact(context_id);
  if (!contact) return OfflineTier::Short;
  const std::uint64_t offline = *contact > now_secs ? 0 : now_secs - *contact;
  if (offline <= policy_.tier_1_threshold_secs) return OfflineTier::Short;
  if (offline > policy_.tier_2_threshold_secs) return OfflineTier::Long;
  return OfflineTier::Extended;
}

ContextSyncResult ReconnectionCoordinator::early_result(std::string context_id, OfflineTier tier,
                                                        SyncOutcome outcome) {
  ContextSyncResult r;
  r.context_id = std::move(context_id);
  r.outcome = std::move(outcome);
  r.tier = tier;
  return r;
}

asio::awaitable<SyncReport> ReconnectionCoordinator::execute(SyncPhaseDriver& driver, std::uint64_t now_secs) const {
  const auto started = std::chrono::steady_clock::now();
  SyncReport report;
  report.results.reserve(context_ids_.size());
  for (const auto& id : context_ids_) {
    const auto tier = classify_context(id, now_secs);
    if (tier == OfflineTier::Short) {
      auto running = execute_tier1(id, driver, tier);
      report.results.push_back(co_await std::move(running));
    } else if (tier == OfflineTier::Extended) {
      report.results.push_back(early_result(id, tier, SyncOutcome::failed("requires DeltaSyncEngine (Tier 2)")));
    } else {
      report.results.push_back(early_result(id, tier, SyncOutcome::failed("requires ReJoinExecutor (Tier 3)")));
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  report.total_duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  co_return report;
}

asio::awaitable<ContextSyncResult> ReconnectionCoordinator::execute_tier1(std::string context_id,
                                                                          SyncPhaseDriver& driver,
                                                                          OfflineTier tier) const {
  const std::uint64_t since = last_contact(context_id).value_or(0);

  // Phase 1: relay catch-up.
  auto fetching = driver.relay_catch_up(context_id, since);
  auto fetched = co_await std::move(fetching);
  if (!fetched)
    co_return early_result(context_id, tier, SyncOutcome::failed("relay catch-up failed: " + fetched.error().text()));
  const std::vector<BufferedMessage>& messages = *fetched;

  // Phase 2: epoch reconciliation.
  auto asking = driver.local_epoch(context_id);
  auto local_lookup = co_await std::move(asking);
  auto local = epoch_or_warn(local_lookup, context_id, "local_epoch");
  auto target = epoch_or_warn(driver.observed_target_epoch(messages), context_id, "observed_target_epoch");
  // No MLS message fetched: nothing newer than the local epoch was seen.
  if (local && !target) target = local;
  if (!local || !target) {
    auto r = early_result(context_id, tier, SyncOutcome::failed("epoch state unavailable"));
    r.blobs_delivered = driver.delivered(context_id);
    co_return r;
  }
  ContextSyncResult result = early_result(context_id, tier, SyncOutcome::caught_up());
  if (*target > *local) {
    auto reconciling = driver.epoch_reconciliation(context_id, *local, *target, messages, policy_);
    auto state = co_await std::move(reconciling);
    result.epochs_caught_up = state.commits_processed;
    using P = EpochCatchUpState::Phase;
    switch (state.phase) {
      case P::Complete:
        result.outcome = SyncOutcome::caught_up();
        break;
      case P::FastForward:
        result.outcome =
            SyncOutcome::fast_forwarded(state.to_epoch > state.from_epoch ? state.to_epoch - state.from_epoch : 0);
        break;
      case P::Failed:
        result.outcome = SyncOutcome::failed(state.reason);
        break;
      case P::InProgress:
        result.outcome = SyncOutcome::failed("epoch reconciliation did not complete");
        break;
    }
    if (result.outcome.kind == SyncOutcome::Kind::Failed) {
      // What was not taken stays on the relays for the next run; the flag stays set.
      result.blobs_delivered = driver.delivered(context_id);
      co_return result;
    }
  }

  // Phase 3: event-log sync (best effort).
  auto syncing = driver.event_log_sync(context_id);
  auto synced = co_await std::move(syncing);
  if (synced) {
    result.events = std::move(synced->first);
    result.events_recovered = synced->second;
  } else {
    log::warn(COORDINATOR_TARGET, "Phase 3: event_log_sync failed, continuing with zero events recovered",
              {{"context_id", context_id}, {"error", synced.error().text()}});
  }

  // Phase 4: every blob not taken yet, once.
  auto reacquiring = driver.sender_key_reacquire(context_id, policy_, messages);
  co_await std::move(reacquiring);

  // Phase 5: MLS update (best effort).
  auto updating = driver.mls_update(context_id);
  auto updated = co_await std::move(updating);
  if (updated) {
    result.mls_update_issued = *updated;
  } else {
    log::warn(COORDINATOR_TARGET, "Phase 5: mls_update failed, continuing without MLS update",
              {{"context_id", context_id}, {"error", updated.error().text()}});
  }
  result.blobs_delivered = driver.delivered(context_id);
  co_return result;
}

}  // namespace qor::runtime::reconnect
