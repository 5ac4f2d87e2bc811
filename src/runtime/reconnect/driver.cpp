#include "runtime/reconnect/driver.h"

#include "common/log.h"
#include "runtime/actor/budget.h"
#include "runtime/executor/asio.h"
#include "runtime/messaging/messaging.h"

#include "bytes/hex.h"
#include "mls/framing.h"
#include "primitives/primitives.h"
#include "transport/client/adapter.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_set>

namespace qor::runtime::reconnect {

namespace asio = boost::asio;
using lifecycle::RelayView;
using protocol::context::ContextError;
template <class T>
using Result = tl::expected<T, ContextError>;

namespace {

template <class T, class Request>
asio::awaitable<Result<T>> ask_lifecycle(std::shared_ptr<supervisor::Supervisor> sup, std::string context_id,
                                         std::string_view operation, Request request,
                                         actor::ReplyReceiver<Result<T>> rx) {
  actor::ContextCommand cmd{lifecycle::lifecycle_command(operation, context_id, std::move(request))};
  auto routing = sup->dispatch(context_id, std::move(cmd), "reconnect");
  auto routed = co_await std::move(routing);
  if (!routed) co_return tl::unexpected(routed.error());
  auto receiving = rx.receive();
  auto answer = co_await std::move(receiving);
  if (!answer) co_return tl::unexpected(ContextError::invalid_state("actor reply channel closed"));
  co_return std::move(*answer);
}

std::uint64_t report_add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string not_held_text(const std::string& context_id, const std::string& identity) {
  return "context " + context_id + " is not held as " + identity;
}

}  // namespace

// ---------------------------------------------------------------- blobs

asio::awaitable<tl::expected<std::vector<OuterEnvelope>, std::string>> AdapterBlobSource::query(
    const RoutingId& routing_id, std::optional<std::uint64_t> since_secs) {
  auto adapter = adapter_;
  auto call = [adapter, routing_id, since_secs]() -> tl::expected<std::vector<OuterEnvelope>, std::string> {
    if (!adapter || !adapter->is_connected()) return tl::unexpected(std::string("not connected"));
    std::vector<OuterEnvelope> out;
    std::set<std::array<std::uint8_t, 32>> seen;
    std::optional<std::uint64_t> since = since_secs;
    for (std::size_t page_no = 0; page_no < MAX_PAGES; ++page_no) {
      auto page = adapter->query_page(routing_id, since, PAGE);
      if (!page) return tl::unexpected(page.error().to_string());
      if (!page->complete)
        return tl::unexpected(std::string("the relay's answer did not arrive whole (a live subscription of the "
                                          "routing id on this connection takes it)"));
      std::size_t fresh = 0;
      for (auto& env : page->envelopes)
        if (seen.insert(primitives::sha256(env.encrypted_blob)).second) {
          out.push_back(std::move(env));
          ++fresh;
        }
      // A full page may be followed by more; blobs of the page's last second
      // are asked for again (and recognised), so none is skipped.
      if (page->records < PAGE || !page->last_stored_at) return out;
      if (fresh == 0) return tl::unexpected(std::string("more blobs stored within one second than a page holds"));
      since = *page->last_stored_at > 0 ? *page->last_stored_at - 1 : 0;
    }
    return tl::unexpected(std::string("more stored blobs than a reconnection fetches"));
  };
  auto querying = executor::run_blocking(*runtime_, std::move(call));
  co_return co_await std::move(querying);
}

std::optional<FrameInfo> frame_info(util::ByteView encrypted_blob) {
  ::mls::tls::Reader r(encrypted_blob);
  auto message = ::mls::MlsMessage::decode(r);
  if (!r.ok()) return std::nullopt;
  if (const auto* p = std::get_if<::mls::PrivateMessage>(&message.message))
    return FrameInfo{p->epoch, p->content_type == ::mls::ContentType::commit};
  if (const auto* p = std::get_if<::mls::PublicMessage>(&message.message))
    return FrameInfo{p->content.epoch, p->content.content_type() == ::mls::ContentType::commit};
  return std::nullopt;
}

std::vector<BufferedMessage> delivery_order(std::vector<BufferedMessage> messages) {
  std::vector<BufferedMessage> out;
  out.reserve(messages.size());
  std::unordered_set<std::string> seen(messages.size());
  for (auto& m : messages)
    if (seen.insert(m.blob_id).second) out.push_back(std::move(m));
  // By epoch; within an epoch the ordinary messages (relay order) before the
  // commit that closes it; blobs that are no MLS message last.
  auto key = [](const BufferedMessage& m) {
    return std::make_tuple(m.epoch ? 0 : 1, m.epoch.value_or(0), m.commit ? 1 : 0);
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const BufferedMessage& a, const BufferedMessage& b) { return key(a) < key(b); });
  return out;
}

// ---------------------------------------------------------------- driver

RelayActorSyncDriver::RelayActorSyncDriver(DriverConfig config) : config_(std::move(config)) {
  if (!config_.time) config_.time = std::make_shared<actor::SystemTime>();
}

asio::awaitable<Result<RelayView>> RelayActorSyncDriver::relay_view(std::string context_id) {
  auto [tx, rx] = actor::make_reply<Result<RelayView>>();
  auto asking = ask_lifecycle<RelayView>(config_.supervisor, context_id, lifecycle::OP_RELAY_VIEW,
                                         lifecycle::RelayViewRequest{std::move(tx)}, std::move(rx));
  auto view = co_await std::move(asking);
  if (view && view->owner_did != config_.identity_did)
    co_return tl::unexpected(ContextError::permission_denied(not_held_text(context_id, config_.identity_did)));
  co_return view;
}

asio::awaitable<Result<void>> RelayActorSyncDriver::clear_needs_reconnect(std::string context_id) {
  auto [tx, rx] = actor::make_reply<Result<void>>();
  auto asking = ask_lifecycle<void>(config_.supervisor, context_id, lifecycle::OP_CLEAR_NEEDS_RECONNECT,
                                    lifecycle::PlainRequest{std::move(tx)}, std::move(rx));
  co_return co_await std::move(asking);
}

asio::awaitable<tl::expected<std::vector<BufferedMessage>, std::string>> RelayActorSyncDriver::fetch(
    const std::string& context_id, const RelayView& view, std::optional<std::uint64_t> since) {
  std::vector<RoutingId> places{view.shared};
  for (const auto& p : view.pseudonyms)
    if (std::find(places.begin(), places.end(), p) == places.end()) places.push_back(p);
  std::vector<BufferedMessage> out;
  for (const auto& place : places) {
    auto querying = config_.relay->query(place, since);
    auto stored = co_await std::move(querying);
    if (!stored) co_return tl::unexpected(stored.error());
    log::debug(DRIVER_TARGET, "fetched stored blobs",
               {{"context_id", context_id}, {"routing_id", util::hex_encode(place)}, {"count", stored->size()}});
    for (const auto& envelope : *stored) {
      auto bytes = envelope.to_bytes();
      if (!bytes) continue;  // cannot be handed over as it stands
      BufferedMessage m;
      m.blob_id = util::hex_encode(primitives::sha256(envelope.encrypted_blob));
      if (auto info = frame_info(envelope.encrypted_blob)) {
        m.epoch = info->epoch;
        m.commit = info->commit;
      }
      m.context_id = context_id;
      m.bytes = std::move(*bytes);
      out.push_back(std::move(m));
    }
  }
  co_return delivery_order(std::move(out));
}

asio::awaitable<bool> RelayActorSyncDriver::deliver(const std::string& context_id, const BufferedMessage& m,
                                                    std::string_view why) {
  auto& taken = taken_[context_id];
  if (taken.contains(m.blob_id)) co_return true;
  messaging::command::DeliverIncoming c;
  c.blob = m.bytes;
  auto [tx, rx] = actor::make_reply<Result<messaging::DeliverOutcome>>();
  c.reply = std::move(tx);
  actor::ContextCommand cmd{messaging::make_command(context_id, std::move(c))};
  auto routing = config_.supervisor->dispatch(context_id, std::move(cmd), "reconnect");
  auto routed = co_await std::move(routing);
  std::optional<ContextError> error;
  if (!routed) {
    error = routed.error();
  } else {
    auto receiving = rx.receive();
    auto answer = co_await std::move(receiving);
    if (!answer)
      error = ContextError::invalid_state("actor reply channel closed");
    else if (!*answer)
      error = answer->error();
  }
  if (error) {
    log::debug(DRIVER_TARGET, why == "epoch_reconciliation"
                                  ? "epoch_reconciliation: blob rejected at current epoch; retrying next pass"
                                  : "sender_key_reacquire: deliver rejected a blob; continuing",
               {{"context_id", context_id}, {"error", error->to_string()}});
    co_return false;
  }
  taken.insert(m.blob_id);
  co_return true;
}

asio::awaitable<std::uint64_t> RelayActorSyncDriver::deliver_passes(const std::string& context_id,
                                                                    const std::vector<BufferedMessage>& messages,
                                                                    std::uint64_t max_commits, std::string_view why) {
  std::vector<const BufferedMessage*> pending;
  {
    const auto& taken = taken_[context_id];
    for (const auto& m : messages)
      if (!taken.contains(m.blob_id)) pending.push_back(&m);
  }
  std::uint64_t commits = 0;
  // Each pass that goes on took a commit, so there are at most as many
  // passes as blobs (plus the last, which takes none).
  for (std::size_t pass = 0; pass <= messages.size() && !pending.empty(); ++pass) {
    bool took_commit = false;
    std::vector<const BufferedMessage*> kept;
    for (const auto* m : pending) {
      if (m->commit && commits >= max_commits) {
        kept.push_back(m);
        continue;
      }
      auto delivering = deliver(context_id, *m, why);
      const bool ok = co_await std::move(delivering);
      if (!ok) {
        kept.push_back(m);
      } else if (m->commit) {
        ++commits;
        took_commit = true;
      }
    }
    pending = std::move(kept);
    const bool commit_left = std::any_of(pending.begin(), pending.end(),
                                         [&](const BufferedMessage* m) { return m->commit && commits < max_commits; });
    if (!took_commit || !commit_left) break;
  }
  co_return commits;
}

asio::awaitable<SyncResult<std::vector<BufferedMessage>>> RelayActorSyncDriver::relay_catch_up(
    std::string context_id, std::uint64_t last_contact_secs) {
  auto viewing = relay_view(context_id);
  auto view = co_await std::move(viewing);
  if (!view) co_return tl::unexpected(SyncError{SyncError::RelayCatchUpFailed{context_id, view.error().to_string()}});
  const std::uint64_t since = last_contact_secs > CATCH_UP_SLACK_SECS ? last_contact_secs - CATCH_UP_SLACK_SECS : 0;
  auto fetching = fetch(context_id, *view, since);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return tl::unexpected(SyncError{SyncError::RelayCatchUpFailed{context_id, fetched.error()}});
  co_return std::move(*fetched);
}

asio::awaitable<SyncResult<std::optional<std::uint64_t>>> RelayActorSyncDriver::local_epoch(std::string context_id) {
  auto viewing = relay_view(context_id);
  auto view = co_await std::move(viewing);
  if (!view) co_return std::optional<std::uint64_t>{};
  co_return view->mls_epoch;
}

SyncResult<std::optional<std::uint64_t>> RelayActorSyncDriver::observed_target_epoch(
    const std::vector<BufferedMessage>& messages) {
  std::optional<std::uint64_t> best;
  for (const auto& m : messages)
    if (auto e = m.epoch_after(); e && (!best || *e > *best)) best = e;
  return best;
}

asio::awaitable<EpochCatchUpState> RelayActorSyncDriver::epoch_reconciliation(
    std::string context_id, std::uint64_t local, std::uint64_t target, const std::vector<BufferedMessage>& messages,
    const SyncPolicy& policy) {
  auto state = EpochCatchUpState::start(context_id, local, target);
  if (local >= target) co_return state;
  if (target - local > policy.max_sequential_commits) {
    state.transition_to_fast_forward();
    co_return state;
  }
  auto passing = deliver_passes(context_id, messages, policy.max_sequential_commits, "epoch_reconciliation");
  const std::uint64_t commits = co_await std::move(passing);
  for (std::uint64_t i = 0; i < commits; ++i) state.record_commit_processed();
  // The context's own epoch decides, not the count of commits it took.
  auto rereading = local_epoch(context_id);
  auto reread = co_await std::move(rereading);
  const std::uint64_t now_at = reread && *reread ? **reread : local;
  state.phase = now_at >= target ? EpochCatchUpState::Phase::Complete : EpochCatchUpState::Phase::InProgress;
  co_return state;
}

asio::awaitable<SyncResult<std::pair<std::vector<SyncEvent>, std::uint64_t>>> RelayActorSyncDriver::event_log_sync(
    std::string context_id) {
  auto viewing = relay_view(context_id);
  auto view = co_await std::move(viewing);
  if (!view) co_return tl::unexpected(SyncError{SyncError::EventLogSyncFailed{context_id, view.error().to_string()}});
  if (!view->event_count)
    co_return tl::unexpected(SyncError{SyncError::EventLogSyncFailed{context_id, "the context keeps no event log"}});
  // No equivocation alerts are collected yet: none is reported.
  co_return std::pair<std::vector<SyncEvent>, std::uint64_t>{{}, *view->event_count};
}

asio::awaitable<void> RelayActorSyncDriver::sender_key_reacquire(std::string context_id, const SyncPolicy&,
                                                                 const std::vector<BufferedMessage>& messages) {
  for (const auto& m : messages) {
    auto delivering = deliver(context_id, m, "sender_key_reacquire");
    (void)co_await std::move(delivering);
  }
}

asio::awaitable<SyncResult<bool>> RelayActorSyncDriver::mls_update(std::string context_id) {
  auto [tx, rx] = actor::make_reply<Result<util::Bytes>>();
  auto issuing = ask_lifecycle<util::Bytes>(config_.supervisor, context_id, lifecycle::OP_ISSUE_MLS_UPDATE,
                                            lifecycle::MlsUpdateRequest{std::move(tx)}, std::move(rx));
  auto commit = co_await std::move(issuing);
  if (!commit) co_return tl::unexpected(SyncError{SyncError::MlsUpdateFailed{context_id, commit.error().to_string()}});
  // The context queued the commit for its peers; it counts as issued once
  // nothing is left queued.
  auto [dtx, drx] = actor::make_reply<Result<lifecycle::DeliveryReport>>();
  auto flushing = ask_lifecycle<lifecycle::DeliveryReport>(config_.supervisor, context_id,
                                                           lifecycle::OP_DELIVER_PENDING,
                                                           lifecycle::DeliverPendingRequest{std::move(dtx)},
                                                           std::move(drx));
  auto flushed = co_await std::move(flushing);
  if (!flushed || flushed->queued > 0) {
    log::warn(DRIVER_TARGET, "mls_update: failed to publish Update Commit to peers (best-effort)",
              {{"context_id", context_id},
               {"error", flushed ? std::to_string(flushed->queued) + " blobs still queued" : flushed.error().to_string()}});
    co_return false;
  }
  co_return true;
}

std::uint64_t RelayActorSyncDriver::delivered(std::string_view context_id) const {
  auto it = taken_.find(context_id);
  return it == taken_.end() ? 0 : it->second.size();
}

asio::awaitable<SyncOutcome> RelayActorSyncDriver::deliver_everything(std::string context_id,
                                                                      std::optional<std::uint64_t> since,
                                                                      std::string_view failure_prefix,
                                                                      std::optional<std::uint64_t> floor) {
  const std::string prefix(failure_prefix);
  auto viewing = relay_view(context_id);
  auto view = co_await std::move(viewing);
  if (!view) co_return SyncOutcome::failed(prefix + view.error().to_string());
  auto fetching = fetch(context_id, *view, since);
  auto fetched = co_await std::move(fetching);
  if (!fetched)
    co_return SyncOutcome::failed(prefix + "relay query failed for context " + context_id + ": " + fetched.error());
  auto passing =
      deliver_passes(context_id, *fetched, std::numeric_limits<std::uint64_t>::max(), "sender_key_reacquire");
  (void)co_await std::move(passing);
  auto observed = observed_target_epoch(*fetched);
  std::optional<std::uint64_t> target = observed ? *observed : std::nullopt;
  if (floor && (!target || *floor > *target)) target = floor;
  auto rereading = relay_view(context_id);
  auto after = co_await std::move(rereading);
  if (!after) co_return SyncOutcome::failed(prefix + after.error().to_string());
  if (target && after->mls_epoch && *after->mls_epoch < *target)
    co_return SyncOutcome::failed(prefix + "context " + context_id + " is at epoch " +
                                  std::to_string(*after->mls_epoch) + " while its relays show epoch " +
                                  std::to_string(*target));
  co_return SyncOutcome::caught_up();
}

asio::awaitable<tl::expected<std::optional<util::Bytes>, std::string>> RelayActorSyncDriver::find_snapshot(
    const RelayView& view) {
  auto querying = config_.relay->query(view.shared, std::nullopt);
  auto stored = co_await std::move(querying);
  if (!stored) co_return tl::unexpected(stored.error());
  for (auto it = stored->rbegin(); it != stored->rend(); ++it)
    if (days_offline::decode(it->encrypted_blob)) co_return std::optional<util::Bytes>(it->encrypted_blob);
  co_return std::optional<util::Bytes>{};
}

const std::optional<days_offline::ContextSnapshot>& RelayActorSyncDriver::snapshot(std::string_view context_id) const {
  static const std::optional<days_offline::ContextSnapshot> none;
  auto it = snapshots_.find(context_id);
  return it == snapshots_.end() ? none : it->second;
}

asio::awaitable<SyncOutcome> RelayActorSyncDriver::run_extended(std::string context_id,
                                                                std::uint64_t last_contact_secs) {
  const std::uint64_t since = last_contact_secs > CATCH_UP_SLACK_SECS ? last_contact_secs - CATCH_UP_SLACK_SECS : 0;
  auto viewing = relay_view(context_id);
  auto view = co_await std::move(viewing);
  if (!view) co_return SyncOutcome::failed("Tier 2 delta sync failed: " + view.error().to_string());
  auto finding = find_snapshot(*view);
  auto carrier = co_await std::move(finding);
  if (!carrier)
    co_return SyncOutcome::failed(
        "Tier 2 snapshot fetch failed: " +
        days_offline::DaysOfflineError{days_offline::DaysOfflineError::Kind::SnapshotCodec, context_id, carrier.error()}
            .text());
  std::optional<days_offline::ContextSnapshot> checked;
  std::optional<days_offline::DaysOfflineError> refused;
  if (*carrier) {
    std::vector<std::string> members;
    if (auto decoded = days_offline::decode(**carrier)) {
      auto asking = config_.supervisor->is_member(context_id, decoded->creator_did);
      if (co_await std::move(asking)) members.push_back(decoded->creator_did);
    }
    auto verdict = days_offline::check_snapshot(**carrier, context_id, members, config_.snapshot_keys);
    if (verdict)
      checked = std::move(*verdict);
    else
      refused = verdict.error();
  }
  // What is stored is delivered whatever the snapshot says: every blob is
  // checked by the context itself.
  auto running = deliver_everything(context_id, since, "Tier 2 delta sync failed: ",
                                    checked ? checked->mls_epoch : std::nullopt);
  auto outcome = co_await std::move(running);
  if (refused) co_return SyncOutcome::failed("Tier 2 snapshot fetch failed: " + refused->text());
  if (checked) snapshots_[context_id] = std::move(checked);
  co_return outcome;
}

asio::awaitable<SyncOutcome> RelayActorSyncDriver::run_long(std::string context_id) {
  const std::uint64_t limit = std::max<std::uint64_t>(config_.welcome_timeout_secs, 1);
  auto body = deliver_everything(context_id, std::nullopt, "Tier 3 re-join failed: ");
  auto bounded = actor::within_budget(*config_.time, actor::Millis(limit * 1000), std::move(body));
  auto finished = co_await std::move(bounded);
  if (!finished)
    co_return SyncOutcome::failed("Tier 3 re-join failed: reset welcome timeout for context " + context_id +
                                  " (waited " + std::to_string(config_.welcome_timeout_secs) + "s)");
  if (finished->kind == SyncOutcome::Kind::FullyCaughtUp) co_return SyncOutcome::reset();
  co_return std::move(*finished);
}

// ---------------------------------------------------------------- the run

asio::awaitable<ReconnectReport> reconnect_contexts(DriverConfig config, ReconnectRequest request, DrainHook drain) {
  ReconnectReport report;
  report.contexts.reserve(request.context_ids.size());
  const std::string identity = config.identity_did;
  const bool held = config.supervisor && config.relay && config.supervisor->holds_identity(identity);
  RelayActorSyncDriver driver(std::move(config));
  ReconnectionCoordinator coordinator(identity, request.context_ids, request.policy, request.last_relay_contacts);

  SyncReport pass;
  if (held) {
    auto executing = coordinator.execute(driver, request.now_secs);
    pass = co_await std::move(executing);
  } else {
    for (const auto& id : request.context_ids)
      pass.results.push_back(ReconnectionCoordinator::early_result(
          id, coordinator.classify_context(id, request.now_secs),
          SyncOutcome::failed("identity " + identity + " is not held by this instance")));
  }
  report.total_duration_ms = pass.total_duration_ms;

  for (auto& r : pass.results) {
    ContextReconnectResult out;
    out.context_id = r.context_id;
    out.tier = std::string(tier_str(r.tier));
    if (held && r.tier != OfflineTier::Short) {
      const std::uint64_t before = driver.delivered(r.context_id);
      SyncOutcome outcome;
      if (r.tier == OfflineTier::Extended) {
        auto running = driver.run_extended(r.context_id, coordinator.last_contact(r.context_id).value_or(0));
        outcome = co_await std::move(running);
      } else {
        auto running = driver.run_long(r.context_id);
        outcome = co_await std::move(running);
      }
      r = ReconnectionCoordinator::early_result(r.context_id, r.tier, std::move(outcome));
      r.blobs_delivered = driver.delivered(r.context_id) - before;
      if (r.tier == OfflineTier::Extended) out.snapshot = driver.snapshot(r.context_id);
    }
    auto [word, success] = outcome_str(r.outcome);
    out.outcome = std::string(word);
    out.reason = r.outcome.reason;
    out.epochs_caught_up = r.epochs_caught_up;
    out.events_recovered = r.events_recovered;
    out.equivocations_detected = r.events.size();
    out.mls_update_issued = r.mls_update_issued;
    out.blobs_delivered = r.blobs_delivered;
    if (success) {
      auto clearing = driver.clear_needs_reconnect(r.context_id);
      auto cleared = co_await std::move(clearing);
      out.needs_reconnect_cleared = cleared.has_value();
    }
    if (drain) {
      auto draining = drain(r.context_id);
      auto [drained, discarded] = co_await std::move(draining);
      report.messages_drained = report_add_saturating(report.messages_drained, drained);
      report.messages_discarded = report_add_saturating(report.messages_discarded, discarded);
    }
    report.contexts.push_back(std::move(out));
  }
  co_return report;
}

asio::awaitable<ReconnectReport> reconnect_contexts_no_drain(DriverConfig config, ReconnectRequest request) {
  auto running = reconnect_contexts(std::move(config), std::move(request), nullptr);
  co_return co_await std::move(running);
}

}  // namespace qor::runtime::reconnect
