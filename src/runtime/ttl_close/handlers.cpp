#include "runtime/ttl_close/handlers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/log.h"
#include "common/metrics.h"
#include "event_log/payload.h"
#include "runtime/actor/budget.h"
#include "runtime/context/persistence/grades.h"
#include "runtime/executor/asio.h"

namespace qor::runtime::ttl_close {

namespace asio = boost::asio;
using context::ContextState;
using event_log::EventType;
using protocol::context::params::MemoryScope;

namespace {

constexpr std::string_view TTL_TARGET = "qor_runtime::context::ttl";
constexpr std::string_view ABORT_TEXT =
    "TTL expiry aborted: the single-source convergent deadline is None (promotion / no-TTL / empty or "
    "failed-hydration log); refusing key destruction (A3)";

// Runs `f` on the blocking pool when there is a runtime, inline otherwise.
template <class R, class F>
asio::awaitable<R> off_worker(const ActorDeps& deps, F f) {
  if (!deps.runtime) co_return f();
  auto running = executor::run_blocking(*deps.runtime, std::move(f));
  co_return co_await std::move(running);
}

// Runs `f` on the blocking pool and waits at most `budget` for its answer;
// nothing when the budget ran out (the call finishes on its own).
template <class R, class F>
asio::awaitable<std::optional<R>> bounded(const ActorDeps& deps, Millis budget, F f) {
  if (!deps.runtime || !deps.time) co_return std::optional<R>(f());
  auto [tx, rx] = actor::make_reply<R>();
  auto sender = std::make_shared<actor::ReplySender<R>>(std::move(tx));
  if (!deps.runtime->post_blocking([sender, f = std::move(f)]() mutable { sender->send(f()); }))
    co_return std::nullopt;
  auto receiving = rx.receive();
  auto waited = actor::within_budget(*deps.time, budget, std::move(receiving));
  auto got = co_await std::move(waited);
  if (!got || !*got) co_return std::nullopt;
  co_return std::move(**got);
}

bool below_full(const PerContextState& s) { return s.handle.params().memory_scope != MemoryScope::Full; }

std::optional<std::uint64_t> ttl_secs(const PerContextState& s) {
  const auto& ttl = s.handle.params().ttl;
  if (!ttl) return std::nullopt;
  return ttl->secs;
}

bool has_leaf(const std::vector<event_log::Event>& entries, EventType type) {
  for (const auto& e : entries)
    if (e.event_type == type) return true;
  return false;
}

void decay_participation(PerContextState& s) {
  s.data.participation_cache.clear();
  s.data.cooldown_until.clear();
  s.data.proposal_timestamps.clear();
  s.data.velocity_tracker_state.reset();
}

ContextError log_unreadable() {
  return ContextError::event_log("the context's event log cannot be read; refusing to act on a deadline it cannot "
                                 "derive (fail-closed)");
}

}  // namespace

// ---------------------------------------------------------------- keys

Result<void> ProviderKeys::destroy_mls_group(const std::string& owner, const crypto::mls::ContextId& id) {
  auto provider = provider_for_ ? provider_for_(owner) : nullptr;
  if (!provider) return tl::unexpected(ContextError::crypto("no MLS crypto provider for '" + owner + "'"));
  provider->destroy_mls_group(id);
  if (provider->has_group(id)) return tl::unexpected(ContextError::crypto("MLS group still held after its destruction"));
  return {};
}

Result<void> ProviderKeys::destroy_sender_key(const std::string& owner, const crypto::mls::ContextId& id) {
  auto provider = provider_for_ ? provider_for_(owner) : nullptr;
  if (!provider) return tl::unexpected(ContextError::crypto("no MLS crypto provider for '" + owner + "'"));
  provider->destroy_sender_key(id);
  if (provider->broadcast_key(id))
    return tl::unexpected(ContextError::crypto("sender key still held after its destruction"));
  return {};
}

// ---------------------------------------------------------------- shared pieces

Result<void> TtlCloseHandlers::check_local(const ActorDeps& deps, const std::string& did) const {
  if (deps.local_dids && deps.local_dids->contains(did)) return {};
  return tl::unexpected(ContextError::permission_denied("identity '" + did + "' is not held by this instance"));
}

void TtlCloseHandlers::emit(PerContextState& s, const ContextEvent& event) const {
  if (services_.emit) services_.emit(s.context_id, event);
}

std::optional<TtlExtension> TtlCloseHandlers::pending_extension(const std::string& context_id) const {
  std::lock_guard lk(mu_);
  auto it = pending_.find(context_id);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------- expiry

asio::awaitable<TtlExpiryOutcome> TtlCloseHandlers::ttl_expiry(PerContextState& s, const ActorDeps& deps,
                                                              std::uint8_t progress) {
  TtlExpiryOutcome out;
  out.steps = progress;
  const auto id = s.context_id_bytes;
  const auto ttl = ttl_secs(s);
  if (!ttl) {
    log::warn(TARGET,
              "TTL expiry ABORTED: the partitioned single-source deadline is None (promotion removed the TTL ⇒ "
              "params.ttl == None) — refusing key destruction and clearing the stale cached deadline (A3)",
              {{"context_id", s.context_id}});
    s.ttl_deadline().reset();
    out.aborted = true;
    out.steps = 0;
    out.failures.emplace_back(ABORT_TEXT);
    co_return out;
  }

  // The deadline comes from the log alone; a log that cannot be read gives no
  // deadline, and destroying keys on a guess could cut an extension short.
  auto event_log = services_.event_log;
  auto reading = off_worker<std::optional<std::vector<event_log::Event>>>(
      deps, [event_log, id] { return event_log->event_log_entries(id); });
  auto entries = co_await std::move(reading);
  if (!entries) {
    const auto e = log_unreadable();
    log::error(TARGET, "TTL expiry deferred: event log unreadable, nothing destroyed", {{"context_id", s.context_id}});
    out.failures.push_back(e.to_string());
    if (deps.clock) s.ttl_deadline() = deps.clock->now_secs() + UNREADABLE_LOG_RETRY_SECS;
    protocol::context::event::ExpiryFailed failed;
    failed.reason = out.text();
    failed.state_transitioned = progress & STATE_TRANSITIONED;
    failed.mls_destroyed = progress & MLS_DESTROYED;
    failed.sender_key_destroyed = progress & SENDER_KEY_DESTROYED;
    failed.event_logged = progress & EVENT_LOGGED;
    emit(s, failed);
    co_return out;
  }
  const auto deadline = *convergent_ttl_deadline(*entries, s.data.creation_timestamp_secs, ttl);

  // Another member's extension may have moved the deadline since the timer was set.
  if ((progress & STATE_TRANSITIONED) == 0 && s.handle.state() == ContextState::Active && deps.clock &&
      deps.clock->now_secs() < deadline) {
    s.ttl_deadline() = deadline;
    out.aborted = true;
    out.failures.push_back("TTL deadline " + std::to_string(deadline) + " not reached");
    co_return out;
  }

  // State first: no key is touched unless the context is terminal by TTL.
  if ((out.steps & STATE_TRANSITIONED) == 0) {
    const auto state = s.handle.state();
    if (state == ContextState::Active) {
      if (auto moved = s.handle.transition_to(ContextState::Expired); !moved) {
        const auto text = "state transition failed: " + moved.error().to_string();
        log::error(TTL_TARGET, text, {{"context_id", s.context_id}});
        out.failures.push_back(text);
        co_return out;
      }
    } else if (state != ContextState::Expired) {
      // A context that is closing or closed ends by its close, not by time:
      // nothing is destroyed, persisted or recorded as expired.
      const auto text = "context is in " + std::string(protocol::context::to_text(state)) +
                        " state, expected Active or Expired for TTL expiry";
      log::error(TTL_TARGET, text, {{"context_id", s.context_id}});
      out.failures.push_back(text);
      out.aborted = true;
      co_return out;
    }
    out.steps |= STATE_TRANSITIONED;
  }

  decay_participation(s);
  s.ttl_deadline().reset();
  auto fail_persist = [&](const ContextError& e) {
    log::warn(TARGET,
              "TTL expiry: terminal Expired persist failed (fail-closed); skipping ContextExpired leaf append this "
              "round so the observable leaf is not recorded ahead of a durable terminal snapshot — retry will re-run "
              "persist + append (L1)",
              {{"context_id", s.context_id}});
    out.persist_error = e;
  };
  if (!below_full(s)) {
    out.steps |= MLS_DESTROYED | SENDER_KEY_DESTROYED;
  } else if ((out.steps & (MLS_DESTROYED | SENDER_KEY_DESTROYED)) != (MLS_DESTROYED | SENDER_KEY_DESTROYED)) {
    // Expired is made durable before any key goes, so that a restart can
    // never bring back an Active context whose keys are already destroyed.
    auto early = context::persistence::persist_state_fail_closed(actor::LiveState(s), deps.persist, s.context_id);
    auto writing = off_worker<Result<void>>(deps, [early = std::move(early)]() mutable { return early.run(); });
    auto written = co_await std::move(writing);
    if (!written) fail_persist(written.error());
  }
  if (out.persist_error) {
    // Nothing destroyed, nothing recorded: the next run starts here again.
  } else if (below_full(s)) {
    if ((out.steps & MLS_DESTROYED) == 0) {
      if (auto ok = services_.keys->destroy_mls_group(s.owner_did, id); ok) {
        out.steps |= MLS_DESTROYED;
      } else {
        out.failures.push_back("failed to destroy MLS group: " + ok.error().to_string());
        log::warn(TARGET, "failed to destroy MLS group after TTL expiry — keys may persist",
                  {{"context_id", s.context_id}, {"error", ok.error().to_string()}});
      }
    }
    if ((out.steps & SENDER_KEY_DESTROYED) == 0) {
      if (auto ok = services_.keys->destroy_sender_key(s.owner_did, id); ok) {
        out.steps |= SENDER_KEY_DESTROYED;
      } else {
        out.failures.push_back("failed to destroy sender key: " + ok.error().to_string());
        log::warn(TARGET, "failed to destroy sender key after TTL expiry — keys may persist",
                  {{"context_id", s.context_id}, {"error", ok.error().to_string()}});
      }
    }
  }

  auto write = context::persistence::persist_state_fail_closed(actor::LiveState(s), deps.persist, s.context_id);
  Result<void> persisted = tl::unexpected(out.persist_error.value_or(ContextError::persistence("not written")));
  if (!out.persist_error) {
    auto persisting = off_worker<Result<void>>(deps, [write = std::move(write)]() mutable { return write.run(); });
    persisted = co_await std::move(persisting);
    if (!persisted) fail_persist(persisted.error());
  }
  if (!persisted) {
    // no leaf ahead of a durable terminal snapshot
  } else if ((out.steps & EVENT_LOGGED) == 0) {
    // The leaf once: an earlier run may have written it before its reply was lost.
    auto appending = bounded<Result<bool>>(deps, services_.io_budget, [event_log, id, deadline]() -> Result<bool> {
      auto now = event_log->event_log_entries(id);
      if (!now) return tl::unexpected(log_unreadable());
      if (has_leaf(*now, EventType::ContextExpired)) return true;
      auto ok = event_log->append_context_event(id, EventType::ContextExpired, "system:timer", deadline);
      if (!ok) return tl::unexpected(ok.error());
      return true;
    });
    auto appended = co_await std::move(appending);
    if (!appended) {
      log::warn(TARGET,
                "TTL expiry relay/event-log I/O exceeded its transport budget; terminal Expired state already persisted "
                "fail-closed, retry will re-attempt the unfinished cleanup step",
                {{"context_id", s.context_id}, {"budget", std::to_string(services_.io_budget.count() / 1000) + "s"}});
    } else if (!*appended) {
      out.failures.push_back("failed to log ContextExpired event: " + appended->error().to_string());
      log::warn(TARGET, "failed to append ContextExpired to event log",
                {{"context_id", s.context_id}, {"error", appended->error().to_string()}});
    } else {
      out.steps |= EVENT_LOGGED;
    }
  }
  if (persisted && below_full(s) && services_.relays) {
    auto relays = services_.relays;
    auto deleting = bounded<Result<void>>(deps, services_.relay_budget, [relays, id] { return relays->delete_published(id); });
    auto deleted = co_await std::move(deleting);
    if (!deleted)
      log::warn(TARGET,
                "best-effort relay deletion exceeded its budget after TTL expiry; skipping (keys already destroyed — "
                "ciphertext is unreadable)",
                {{"context_id", s.context_id}, {"budget", "5s"}});
    else if (!*deleted)
      log::warn(TARGET, "best-effort relay deletion failed after TTL expiry",
                {{"context_id", s.context_id}, {"error", deleted->error().to_string()}});
  }

  if (out.steps == ALL_STEPS && !out.persist_error) {
    emit(s, protocol::context::event::Expired{});
  } else {
    protocol::context::event::ExpiryFailed failed;
    failed.reason = out.text();
    failed.state_transitioned = out.steps & STATE_TRANSITIONED;
    failed.mls_destroyed = out.steps & MLS_DESTROYED;
    failed.sender_key_destroyed = out.steps & SENDER_KEY_DESTROYED;
    failed.event_logged = out.steps & EVENT_LOGGED;
    emit(s, failed);
  }
  co_return out;
}

// ---------------------------------------------------------------- extension

asio::awaitable<Result<bool>> TtlCloseHandlers::propose_ttl_extension(PerContextState& s, const ActorDeps& deps,
                                                                      std::string member_did,
                                                                      std::uint64_t extension_secs) {
  if (auto ok = check_local(deps, member_did); !ok) co_return tl::unexpected(ok.error());
  if (!s.data.membership.contains(member_did)) co_return tl::unexpected(ContextError::member_not_found(member_did));
  if (auto ok = context::require_active(s.handle); !ok) co_return tl::unexpected(ok.error());
  bool ready = false;
  {
    std::lock_guard lk(mu_);
    auto it = pending_.find(s.context_id);
    if (it == pending_.end())
      it = pending_.emplace(s.context_id, TtlExtension(extension_secs, s.data.membership.size())).first;
    it->second.add_consent(member_did);
    ready = it->second.complete();
  }
  auto write = context::persistence::persist_state_best_effort(actor::LiveState(s), deps.persist, s.context_id, TARGET);
  auto persisting = off_worker<Result<void>>(deps, [write = std::move(write)]() mutable { return write.run(); });
  (void)co_await std::move(persisting);
  co_return ready;
}

asio::awaitable<Result<void>> TtlCloseHandlers::reset_ttl_timer(PerContextState& s, const ActorDeps& deps,
                                                                std::string caller_did, std::uint64_t extension_secs) {
  if (auto ok = check_local(deps, caller_did); !ok) co_return tl::unexpected(ok.error());
  if (!s.data.membership.contains(caller_did)) co_return tl::unexpected(ContextError::member_not_found(caller_did));
  if (auto ok = context::require_active(s.handle); !ok) co_return tl::unexpected(ok.error());
  std::vector<std::string> consenting;
  {
    // Only what every member agreed to: full consent, and that duration.
    std::lock_guard lk(mu_);
    auto it = pending_.find(s.context_id);
    if (it == pending_.end() || !it->second.complete())
      co_return tl::unexpected(ContextError::permission_denied(
          "a TTL reset needs the consent of every member to a pending extension"));
    if (it->second.extension_secs() != extension_secs)
      co_return tl::unexpected(ContextError::invalid_state(
          "the reset asks for " + std::to_string(extension_secs) + " s but the members agreed to " +
          std::to_string(it->second.extension_secs()) + " s"));
    consenting = it->second.consented_dids();
  }

  const auto id = s.context_id_bytes;
  auto event_log = services_.event_log;
  auto reading = off_worker<std::optional<std::vector<event_log::Event>>>(
      deps, [event_log, id] { return event_log->event_log_entries(id); });
  auto entries = co_await std::move(reading);
  if (!entries) co_return tl::unexpected(log_unreadable());  // the agreement stays pending

  {
    std::lock_guard lk(mu_);
    pending_.erase(s.context_id);
  }
  const auto old = convergent_ttl_deadline(*entries, s.data.creation_timestamp_secs, ttl_secs(s));
  if (!old) {
    log::warn(TARGET,
              "extend_ttl_deadline_and_record: no convergent deadline to extend (promoted / no-TTL context ⇒ "
              "params.ttl == None) — no-op, no leaf (H2)");
  } else {
    const auto next = saturating_add(*old, extension_secs);
    s.ttl_deadline() = next;
    event_log::payload::TtlExtendedPayload payload;
    payload.old_deadline_unix = *old;
    payload.new_deadline_unix = next;
    payload.proposal_id = reset_extension_proposal_id(id, *old, next);
    payload.consenting_members = consenting;
    auto encoded = event_log::payload::encode_payload(payload);
    if (!encoded) {
      log::warn(TARGET, "extend_ttl_deadline_and_record: failed to encode TtlExtended payload; leaf not appended",
                {{"error", encoded.error().to_string()}});
    } else {
      auto creator = s.data.role_state.creator_did;
      auto bytes = encoded->data;
      auto appending = off_worker<Result<void>>(deps, [event_log, id, creator, bytes, at = *old]() mutable {
        return event_log->append_context_event_with_payload(id, EventType::TtlExtended, creator, std::move(bytes), at);
      });
      auto appended = co_await std::move(appending);
      if (!appended)
        log::warn(TARGET,
                  "extend_ttl_deadline_and_record: failed to append TtlExtended leaf; the extension lives only in the "
                  "runtime scalar and a later restore re-derives the shorter un-extended base (fail-safe)",
                  {{"error", appended.error().to_string()}});
    }
  }
  auto write = context::persistence::persist_state_best_effort(actor::LiveState(s), deps.persist, s.context_id, TARGET);
  auto persisting = off_worker<Result<void>>(deps, [write = std::move(write)]() mutable { return write.run(); });
  (void)co_await std::move(persisting);
  co_return Result<void>{};
}

// ---------------------------------------------------------------- close

asio::awaitable<Result<CloseResult>> TtlCloseHandlers::close_context(PerContextState& s, const ActorDeps& deps,
                                                                    std::string closer_did) {
  if (auto ok = check_local(deps, closer_did); !ok) co_return tl::unexpected(ok.error());
  if (auto ok = context::require_active(s.handle); !ok) co_return tl::unexpected(ok.error());
  const bool single_admin =
      s.data.governance_model_config
          ? std::holds_alternative<protocol::context::governance::model_config::SingleAdmin>(*s.data.governance_model_config)
          : s.handle.params().governance.is_single_admin();
  if (!single_admin)
    co_return tl::unexpected(ContextError::permission_denied(
        "multi-admin contexts must close through governance (propose GovernanceAction::CloseContext)"));
  const auto roles = s.data.role_state;
  const std::uint64_t now = deps.clock ? deps.clock->now_secs() : 0;
  const protocol::context::roles::Capability close_cap = protocol::context::roles::capability::ContextClose{};
  if (!roles.member_has_capability(closer_did, close_cap))
    co_return tl::unexpected(
        ContextError::permission_denied("member " + closer_did + " does not have context:close capability"));
  if (auto moved = s.handle.transition_to(ContextState::Closing); !moved) co_return tl::unexpected(moved.error());

  const auto id = s.context_id_bytes;
  CloseResult result;
  result.summary_scope = s.handle.params().memory_scope == MemoryScope::Summary;
  result.below_full_scope = below_full(s);
  auto event_log = services_.event_log;
  auto appending = off_worker<Result<void>>(deps, [event_log, id, closer_did, now] {
    return event_log->append_context_event(id, EventType::ContextClosing, closer_did, now);
  });
  auto appended = co_await std::move(appending);
  if (!appended) co_return tl::unexpected(appended.error());

  if (!s.data.role_state.member_has_capability(closer_did, close_cap))
    log::warn("qor_runtime::context::lifecycle_helpers",
              "ContextClose capability revoked between gate and cleanup — state transition already committed, "
              "proceeding with cleanup",
              {{"context_id", s.context_id}, {"initiator_did", closer_did}});
  s.ttl_deadline().reset();
  s.data.broadcast.reset();
  decay_participation(s);
  {
    std::lock_guard lk(mu_);
    pending_.erase(s.context_id);
  }
  emit(s, protocol::context::event::SystemClose{did::DID::from(closer_did)});
  if (services_.actor_ids && services_.lookup && deps.runtime) {
    auto refresh = refresh_context_gauges(services_.actor_ids, services_.lookup);
    asio::co_spawn(asio::make_strand(executor::worker_executor(*deps.runtime)), std::move(refresh), asio::detached);
  }
  auto write = context::persistence::persist_state_fail_closed(actor::LiveState(s), deps.persist, s.context_id);
  auto persisting = off_worker<Result<void>>(deps, [write = std::move(write)]() mutable { return write.run(); });
  auto persisted = co_await std::move(persisting);
  if (!persisted) co_return tl::unexpected(persisted.error());
  co_return result;
}

asio::awaitable<Result<void>> TtlCloseHandlers::finalize_close(PerContextState& s, const ActorDeps& deps) {
  const std::uint64_t now = deps.clock ? deps.clock->now_secs() : 0;
  // Resumable: a context already Closed by an earlier, interrupted
  // finalisation goes on with the steps that remain.
  if (s.handle.state() != ContextState::Closed) {
    if (auto moved = s.handle.transition_to(ContextState::Closed); !moved) co_return tl::unexpected(moved.error());
  }
  const auto id = s.context_id_bytes;
  if (below_full(s)) {
    if (auto ok = services_.keys->destroy_mls_group(s.owner_did, id); !ok) co_return tl::unexpected(ok.error());
    if (auto ok = services_.keys->destroy_sender_key(s.owner_did, id); !ok) co_return tl::unexpected(ok.error());
  }
  auto event_log = services_.event_log;
  auto appending = off_worker<Result<void>>(deps, [event_log, id, now]() -> Result<void> {
    auto entries = event_log->event_log_entries(id);
    if (!entries) return tl::unexpected(log_unreadable());
    if (has_leaf(*entries, EventType::ContextClosed)) return {};
    return event_log->append_context_event(id, EventType::ContextClosed, "system:close", now);
  });
  auto appended = co_await std::move(appending);
  if (!appended) co_return tl::unexpected(appended.error());
  if (below_full(s) && services_.relays) {
    auto relays = services_.relays;
    auto deleting = bounded<Result<void>>(deps, services_.relay_budget, [relays, id] { return relays->delete_published(id); });
    auto deleted = co_await std::move(deleting);
    if (!deleted)
      log::warn(TTL_TARGET,
                "best-effort relay deletion exceeded its budget after close; skipping (keys already destroyed — "
                "ciphertext is unreadable)",
                {{"context_id", s.context_id}, {"budget", "5s"}});
  }
  // The closed context's record stays, in its terminal state, as the
  // tombstone that keeps a restore from bringing it back.
  s.ttl_deadline().reset();
  auto write = context::persistence::persist_state_fail_closed(actor::LiveState(s), deps.persist, s.context_id);
  auto persisting = off_worker<Result<void>>(deps, [write = std::move(write)]() mutable { return write.run(); });
  auto persisted = co_await std::move(persisting);
  if (!persisted) co_return tl::unexpected(persisted.error());
  co_return Result<void>{};
}

// ---------------------------------------------------------------- gauges

asio::awaitable<void> TtlCloseHandlers::refresh_context_gauges(
    std::function<std::vector<std::string>()> actor_ids,
    std::function<std::optional<actor::ContextActorHandle>(std::string_view)> lookup) {
  const auto ids = actor_ids();
  metrics::set_gauge("qor_active_contexts", static_cast<double>(ids.size()));
  std::uint64_t total = 0;
  for (const auto& id : ids) {
    auto handle = lookup(id);
    if (!handle) continue;
    auto [tx, rx] = actor::make_reply<std::uint64_t>();
    actor::ContextCommand cmd{actor::LifecycleCommand{actor::lifecycle::ReportBufferLen{std::move(tx)}}};
    auto sending = handle->send_with_timeout(std::move(cmd), actor::MAILBOX_SEND_BUDGET);
    auto sent = co_await std::move(sending);
    if (!sent) continue;
    auto receiving = rx.receive();
    auto count = co_await std::move(receiving);
    if (count) total += *count;
  }
  metrics::set_gauge("qor_buffer_occupancy", static_cast<double>(total));
}

// ---------------------------------------------------------------- the family

namespace {
template <class T, class Payload>
ForwardedCommand forward(std::string operation, std::string context_id, Payload payload, Reply<T> reply) {
  auto shared = std::make_shared<Reply<T>>(std::move(reply));
  payload.reply = shared;
  return ForwardedCommand{std::move(operation), std::move(context_id), std::any(std::move(payload)),
                          [shared](ContextError e) { shared->send(tl::unexpected(std::move(e))); }};
}
}  // namespace

actor::TtlCloseCommand propose_ttl_extension_command(std::string context_id, std::string member_did,
                                                     std::uint64_t extension_secs, Reply<bool> reply) {
  actor::ttl_close::ExtendTtl c{forward("propose_ttl_extension", std::move(context_id),
                                       command::ProposeTtlExtension{std::move(member_did), extension_secs, nullptr},
                                       std::move(reply))};
  return actor::TtlCloseCommand{std::move(c)};
}
actor::TtlCloseCommand reset_ttl_timer_command(std::string context_id, std::string caller_did,
                                               std::uint64_t extension_secs, Reply<void> reply) {
  actor::ttl_close::ResetTtlTimer c{forward("reset_ttl_timer", std::move(context_id),
                                            command::ResetTtlTimer{std::move(caller_did), extension_secs, nullptr},
                                            std::move(reply))};
  return actor::TtlCloseCommand{std::move(c)};
}
actor::TtlCloseCommand execute_ttl_close_command(std::string context_id, Reply<void> reply) {
  actor::ttl_close::ExecuteTtlClose c{
      forward("execute_ttl_close", std::move(context_id), command::ExecuteTtlClose{nullptr}, std::move(reply))};
  return actor::TtlCloseCommand{std::move(c)};
}
actor::TtlCloseCommand finalize_close_command(std::string context_id, Reply<void> reply) {
  actor::ttl_close::FinalizeClose c{
      forward("finalize_close", std::move(context_id), command::FinalizeClose{nullptr}, std::move(reply))};
  return actor::TtlCloseCommand{std::move(c)};
}

asio::awaitable<HandlerOutcome> TtlCloseHandlers::ttl_close(PerContextState& s, const ActorDeps& deps,
                                                           ForwardedCommand c) {
  auto refuse = [&](ContextError e) -> HandlerOutcome {
    if (c.refuse) c.refuse(e);
    return HandlerOutcome{std::move(e), false};
  };
  auto finish = [](auto& reply, auto result, bool changed) -> HandlerOutcome {
    std::optional<ContextError> err;
    if (!result) err = result.error();
    reply.send(std::move(result));
    return HandlerOutcome{std::move(err), changed};
  };
  if (auto* p = std::any_cast<command::ProposeTtlExtension>(&c.payload)) {
    auto running = propose_ttl_extension(s, deps, p->member_did, p->extension_secs);
    auto r = co_await std::move(running);
    co_return finish(*p->reply, std::move(r), true);
  }
  if (auto* p = std::any_cast<command::ResetTtlTimer>(&c.payload)) {
    auto running = reset_ttl_timer(s, deps, p->caller_did, p->extension_secs);
    auto r = co_await std::move(running);
    co_return finish(*p->reply, std::move(r), true);
  }
  if (auto* p = std::any_cast<command::FinalizeClose>(&c.payload)) {
    auto running = finalize_close(s, deps);
    auto r = co_await std::move(running);
    co_return finish(*p->reply, std::move(r), true);
  }
  if (auto* p = std::any_cast<command::ExecuteTtlClose>(&c.payload)) {
    auto running = ttl_expiry(s, deps, 0);
    auto outcome = co_await std::move(running);
    Result<void> r;
    if (outcome.persist_error)
      r = tl::unexpected(*outcome.persist_error);
    else if (outcome.steps != ALL_STEPS)
      r = tl::unexpected(ContextError::invalid_state(outcome.text()));
    co_return finish(*p->reply, std::move(r), true);
  }
  co_return refuse(ContextError::not_implemented("TTL-close command '" + c.operation + "' is not supported"));
}

}  // namespace qor::runtime::ttl_close
