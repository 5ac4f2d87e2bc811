#include "runtime/supervisor/supervisor.h"

#include "runtime/actor/budget.h"
#include "runtime/actor/class_s.h"
#include "runtime/context/persistence/queries.h"
#include "runtime/executor/asio.h"

#include "common/log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>

namespace qor::runtime::supervisor {

namespace asio = boost::asio;
using actor::ContextHandle;
using actor::ContextSnapshot;

namespace supervisor_detail {
constexpr std::string_view TARGET = "qor_runtime::context::supervisor::supervisor";
constexpr std::string_view KIND = "context_actor";

std::string budget_text(Millis m) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m).count()) + "s";
}

bool terminal(ContextState s) {
  return s == ContextState::Closed || s == ContextState::Expired || s == ContextState::Tombstoned;
}
}  // namespace supervisor_detail

// The supervisor as actors see it. It holds the supervisor weakly, so that
// actors never keep it alive on their own.
struct Supervisor::Handle final : actor::SupervisorHandle {
  std::weak_ptr<Supervisor> sup;
  asio::awaitable<bool> despawn_actor(std::string id) override {
    auto s = sup.lock();
    if (!s) co_return false;
    auto despawning = s->despawn_actor(std::move(id));
    co_return co_await std::move(despawning);
  }
  bool has_standing_context(std::string_view remote) const override {
    auto s = sup.lock();
    return s && s->has_standing_context(remote);
  }
  std::uint64_t standing_context_count() const override {
    auto s = sup.lock();
    return s ? s->standing_context_count() : 0;
  }
  asio::awaitable<void> register_standing_context(did::DID remote) override {
    if (auto s = sup.lock()) {
      auto registering = s->register_standing_context(std::move(remote));
      co_await std::move(registering);
    }
  }
  asio::awaitable<Result<std::uint64_t>> reconnect_all_standing() override {
    // Re-publishing needs the transport, which is not wired into the runtime yet.
    co_return tl::unexpected(ContextError::not_implemented("reconnect_all_standing is not supported yet"));
  }
};

std::shared_ptr<Supervisor> Supervisor::create(SupervisorConfig config) {
  auto s = std::shared_ptr<Supervisor>(new Supervisor(std::move(config)));
  s->handle_->sup = s;
  return s;
}

Supervisor::Supervisor(SupervisorConfig config)
    : config_(std::move(config)),
      handle_(std::make_shared<Handle>()),
      standing_(std::make_shared<const std::map<std::string, did::DID, std::less<>>>()),
      registry_lock_(executor::worker_executor(*config_.runtime)),
      lifecycle_lock_(executor::worker_executor(*config_.runtime)) {
  if (!config_.time) config_.time = std::make_shared<actor::SystemTime>();
  if (!config_.owners) config_.owners = std::make_shared<InMemoryContextOwners>();
  if (!config_.handlers) config_.handlers = std::make_shared<actor::FamilyHandlers>();
}

// ---------------------------------------------------------------- registry

std::optional<ContextActorHandle> Supervisor::lookup(std::string_view id) const {
  std::shared_lock lk(registry_mu_);
  auto it = actors_.find(std::string(id));
  if (it == actors_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Supervisor::actor_ids() const {
  std::shared_lock lk(registry_mu_);
  std::vector<std::string> out;
  out.reserve(actors_.size());
  for (const auto& [id, _] : actors_) out.push_back(id);
  return out;
}

ContextError Supervisor::lookup_miss_error(std::string_view id, std::string message) const {
  if (auto w = crash_window(id)) {
    if (w->poisoned) return ContextError::context_poisoned(std::string(id));
    if (w->respawn_failed || w->respawn_in_progress) return ContextError::actor_crashed(std::string(id));
  }
  return ContextError::not_registered(std::move(message));
}

// ---------------------------------------------------------------- crash windows

bool Supervisor::is_context_poisoned(std::string_view key) const {
  auto w = crash_window(key);
  return w && w->poisoned;
}

void Supervisor::reset_crash_window(std::string_view key) {
  std::lock_guard lk(windows_mu_);
  if (auto it = windows_.find(key); it != windows_.end()) windows_.erase(it);
}

void Supervisor::reap_crash_window(std::string_view key) {
  std::lock_guard lk(windows_mu_);
  if (auto it = windows_.find(key); it != windows_.end() && !it->second.poisoned) windows_.erase(it);
}

std::optional<CrashWindow> Supervisor::crash_window(std::string_view key) const {
  std::lock_guard lk(windows_mu_);
  auto it = windows_.find(key);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

template <class F>
auto Supervisor::with_window(std::string_view key, F f) {
  std::lock_guard lk(windows_mu_);
  auto it = windows_.find(key);
  if (it == windows_.end()) it = windows_.emplace(std::string(key), CrashWindow{}).first;
  return f(it->second);
}

std::uint64_t Supervisor::crash_now_ms(std::string_view kind, std::string_view subject) const {
  if (config_.clock) return config_.clock->now_millis();
  log::warn(supervisor_detail::TARGET,
            "no clock configured: crash window degraded to crashes-ever (3-crash budget without the 60s slide); wire a "
            "clock in production",
            {{"actor_kind", kind}, {"subject", subject}});
  return 0;
}

std::pair<std::size_t, bool> Supervisor::record_crash(std::string_view key, std::string_view kind,
                                                     std::string_view subject) {
  const auto now = crash_now_ms(kind, subject);
  return with_window(key, [&](CrashWindow& w) {
    const bool poisoned = w.record(now);
    return std::pair{w.crashes.size(), poisoned};
  });
}

// ---------------------------------------------------------------- identities

asio::awaitable<void> Supervisor::register_local_did(did::DID did) {
  auto guard = co_await registry_lock_.lock();
  local_dids_->insert(did.as_str());
}

bool Supervisor::holds_identity(std::string_view did) const { return local_dids_->contains(did); }

// ---------------------------------------------------------------- spawning

actor::ActorDeps Supervisor::build_actor_deps() const {
  actor::ActorDeps d;
  d.runtime = config_.runtime;
  d.time = config_.time;
  d.clock = config_.clock ? config_.clock : std::make_shared<clock::SystemClock>();
  d.persist.persistence = config_.persistence;
  d.persist.mls = config_.mls;
  d.supervisor = handle_;
  d.handlers = config_.handlers;
  d.payment_adapter = config_.payment_adapter;
  d.local_dids = local_dids_;
  d.handler_budget = config_.handler_budget;
  return d;
}

asio::awaitable<Result<ContextActorHandle>> Supervisor::spawn_actor(PerContextState state,
                                                                    std::optional<std::size_t> capacity) {
  state.actor_generation = generation_.fetch_add(1) + 1;
  auto [handle, rx] = actor::make_mailbox(capacity.value_or(config_.mailbox_capacity), config_.time);
  const std::string id = state.context_id;
  {
    auto guard = co_await registry_lock_.lock();
    std::unique_lock lk(registry_mu_);
    if (actors_.contains(id))
      co_return tl::unexpected(ContextError::creation("context '" + id + "' is already registered"));
    actors_.emplace(id, handle);
  }
  start_actor(std::move(state), build_actor_deps(), std::move(rx));
  co_return handle;
}

void Supervisor::start_actor(PerContextState state, actor::ActorDeps deps, actor::MailboxReceiver rx) {
  const std::string id = state.context_id;
  auto a = std::make_shared<actor::ContextActor>(std::move(state), std::move(deps), std::move(rx));
  auto ex = asio::make_strand(executor::worker_executor(*config_.runtime));
  std::weak_ptr<Supervisor> weak = shared_from_this();
  asio::co_spawn(
      ex, [a]() mutable -> asio::awaitable<void> { co_await a->run(); },
      [weak, id, ex](std::exception_ptr crash) {
        if (!crash) return;  // a normal end leaves the registry as it is
        if (auto self = weak.lock())
          asio::co_spawn(ex, self->watchdog(id, std::move(crash)), asio::detached);
      });
}

asio::awaitable<bool> Supervisor::despawn_actor(std::string id) {
  std::optional<ContextActorHandle> removed;
  {
    auto guard = co_await registry_lock_.lock();
    std::unique_lock lk(registry_mu_);
    auto it = actors_.find(id);
    if (it == actors_.end()) co_return false;
    removed = std::move(it->second);
    actors_.erase(it);
  }
  co_return true;  // dropping the handle closes the mailbox once no other sender is left
}

// ---------------------------------------------------------------- watchdog and respawn

asio::awaitable<void> Supervisor::watchdog(std::string id, std::exception_ptr crash) {
  crash = nullptr;  // dropped unread: it may hold key material
  auto self = shared_from_this();
  const auto now = crash_now_ms(supervisor_detail::KIND, id);
  auto [poisoned, count] = with_window(id, [&](CrashWindow& w) { return std::pair{w.record(now), w.crashes.size()}; });
  log::error(supervisor_detail::TARGET, "context actor panicked; payload intentionally not logged (may contain key material)",
             {{"actor_kind", supervisor_detail::KIND},
              {"context_id", id},
              {"crash_count", count},
              {"poisoned", poisoned},
              {"panic_location", "unknown"}});
  if (poisoned) {
    log::error(supervisor_detail::TARGET, "context poisoned; exceeded respawn budget, operator intervention required",
               {{"actor_kind", supervisor_detail::KIND}, {"context_id", id}, {"crash_count", count}});
    auto despawning = despawn_actor(id);
    (void)co_await std::move(despawning);
    co_return;
  }
  auto respawning = respawn_from_snapshot(id);
  auto respawned = co_await std::move(respawning);
  if (respawned) co_return;
  if (respawned.error().kind() == protocol::context::ContextErrorKind::ContextClosed)
    log::info(supervisor_detail::TARGET, "context actor crashed in a terminal state; not respawned (dormant)",
              {{"actor_kind", supervisor_detail::KIND}, {"context_id", id}});
  else
    log::error(supervisor_detail::TARGET, "context actor respawn failed",
               {{"actor_kind", supervisor_detail::KIND}, {"context_id", id}, {"error", respawned.error().to_string()}});
}

void Supervisor::record_respawn_failure(std::string_view id) {
  const auto now = crash_now_ms(supervisor_detail::KIND, id);
  bool poisoned = with_window(id, [&](CrashWindow& w) {
    w.respawn_failed = true;
    w.respawn_in_progress = false;
    return w.record(now);
  });
  if (poisoned) {
    std::unique_lock lk(registry_mu_);
    actors_.erase(std::string(id));
  }
}

asio::awaitable<Result<void>> Supervisor::respawn_from_snapshot(std::string id) {
  auto guard = co_await lifecycle_lock_.lock();
  with_window(id, [](CrashWindow& w) { w.respawn_in_progress = true; });
  auto despawning = despawn_actor(id);
  (void)co_await std::move(despawning);
  auto restoring = restore_locked(id, true);
  auto restored = co_await std::move(restoring);
  if (restored) {
    auto count = with_window(id, [](CrashWindow& w) {
      w.respawn_failed = false;
      w.respawn_in_progress = false;
      return w.crashes.size();
    });
    log::warn(supervisor_detail::TARGET, "context actor respawned from snapshot",
              {{"actor_kind", supervisor_detail::KIND}, {"context_id", id}, {"crash_count", count}});
  }
  co_return restored;
}

// Loads the snapshot and the owner record and spawns the actor as its owner.
// With `respawn`, every failure counts as one more crash and a snapshot not
// Active leaves the context dormant ("context is closed").
asio::awaitable<Result<void>> Supervisor::restore_locked(std::string id, bool respawn) {
  auto fail = [&](ContextError e) -> Result<void> {
    if (respawn) record_respawn_failure(id);
    return tl::unexpected(std::move(e));
  };
  auto crashed = [&](std::string why) { return ContextError::actor_crashed(id + " (" + why + ")"); };
  if (!config_.persistence) co_return fail(crashed("no persistence backend configured for respawn"));
  auto persistence = config_.persistence;
  auto owners = config_.owners;
  // Named lambdas and awaitables: GCC 12 destroys a non-trivial temporary of
  // a co_await expression twice.
  auto load = [persistence, owners, id] { return std::pair{persistence->load_context(id), owners->owner_of(id)}; };
  auto loading = executor::run_blocking(*config_.runtime, std::move(load));
  auto loaded = co_await std::move(loading);
  auto& [snapshot, owner] = loaded;
  if (!snapshot) co_return fail(crashed("snapshot load failed: " + snapshot.error().to_string()));
  if (!*snapshot) {
    if (respawn)
      log::error(supervisor_detail::TARGET, "context actor crashed with no persisted snapshot; state is lost",
                 {{"actor_kind", supervisor_detail::KIND}, {"context_id", id}});
    co_return fail(crashed("no persisted snapshot — state lost"));
  }
  ContextSnapshot snap = std::move(**snapshot);
  if (snap.state != ContextState::Active) {
    if (respawn) {
      log::info(supervisor_detail::TARGET, "respawn skipped: snapshot is in a terminal state; leaving context dormant",
                {{"actor_kind", supervisor_detail::KIND},
                 {"context_id", id},
                 {"snapshot_state", protocol::context::to_text(snap.state)}});
      std::lock_guard lk(windows_mu_);
      if (auto it = windows_.find(id); it != windows_.end()) {
        if (it->second.crashes.empty() && !it->second.poisoned && !it->second.respawn_failed)
          windows_.erase(it);
        else
          it->second.respawn_in_progress = false;
      }
    }
    co_return tl::unexpected(ContextError::context_closed());
  }
  if (!owner) co_return fail(crashed("owner record read failed: " + owner.error().to_string()));
  if (!*owner) co_return fail(crashed("no owning identity recorded"));
  if (!holds_identity(**owner))
    co_return fail(ContextError::permission_denied("context owner " + **owner +
                                                   " is not an identity held by this instance"));
  if (config_.restorer) {
    auto restorer = config_.restorer;
    auto checking = restorer->restore(**owner, snap);
    if (auto checked = co_await std::move(checking); !checked) co_return fail(checked.error());
  }
  ContextHandle handle(id, snap.context_params);
  if (auto active = handle.transition_to(ContextState::Active); !active)
    co_return fail(crashed("could not activate respawned context handle: " + active.error().to_string()));
  auto spawn = [](Supervisor* self, PerContextState st) -> asio::awaitable<Result<void>> {
    auto spawning = self->spawn_actor(std::move(st));
    auto r = co_await std::move(spawning);
    if (!r) co_return tl::unexpected(r.error());
    co_return Result<void>{};
  };
  PerContextState state(std::move(handle), std::move(snap), std::move(**owner));
  auto body = spawn(this, std::move(state));
  auto timed = actor::within_budget(*config_.time, OPERATION_BUDGET, std::move(body));
  auto r = co_await std::move(timed);
  if (!r)
    co_return fail(ContextError::transport_timeout(std::string(respawn ? "respawn " : "") + "restore_context exceeded " +
                                                   supervisor_detail::budget_text(OPERATION_BUDGET) +
                                                   " budget for context " + id));
  if (!*r) co_return fail(r->error());
  co_return Result<void>{};
}

// ---------------------------------------------------------------- direct lifecycle

asio::awaitable<Result<void>> Supervisor::persist_new(const PerContextState& state) {
  auto owners = config_.owners;
  auto id = state.context_id;
  auto owner = state.owner_did;
  auto record = [owners, id, owner] { return owners->record(id, owner); };
  auto recording = executor::run_blocking(*config_.runtime, std::move(record));
  auto recorded = co_await std::move(recording);
  if (!recorded) co_return recorded;
  auto deps = build_actor_deps();
  auto written = actor::persist_fail_closed(state, deps);
  co_return co_await std::move(written);
}

asio::awaitable<Result<ContextHandle>> Supervisor::create_context(std::string creator, ContextHandle handle,
                                                                  ContextSnapshot initial) {
  const std::string id = handle.context_id();
  if (!holds_identity(creator))
    co_return tl::unexpected(ContextError::permission_denied("creator " + creator +
                                                             " is not an identity held by this instance"));
  auto guard = co_await lifecycle_lock_.lock();
  reset_crash_window(id);
  if (config_.persistence) {
    auto persistence = config_.persistence;
    auto load = [persistence, id] { return persistence->load_context(id); };
    auto loading = executor::run_blocking(*config_.runtime, std::move(load));
    auto existing = co_await std::move(loading);
    if (!existing)
      co_return tl::unexpected(ContextError::persistence(
          "create_context: cannot verify durable terminal-state precheck for '" + id +
          "' (snapshot existence read failed: " + existing.error().to_string() + ") — refusing fail-closed"));
    if (*existing && supervisor_detail::terminal((*existing)->state))
      co_return tl::unexpected(ContextError::creation(
          "create_context refused: a durable " + std::string(protocol::context::to_text((*existing)->state)) +
          " snapshot already exists for '" + id + "' — a terminal context id is final and must not be re-created"));
  }
  if (handle.state() == ContextState::Creating) (void)handle.transition_to(ContextState::Active);
  PerContextState state(handle, std::move(initial), std::move(creator));
  auto storing = persist_new(state);
  if (auto stored = co_await std::move(storing); !stored) co_return tl::unexpected(stored.error());
  auto spawning = spawn_actor(std::move(state));
  auto spawned = co_await std::move(spawning);
  if (!spawned) co_return tl::unexpected(spawned.error());
  co_return handle;
}

asio::awaitable<Result<ContextHandle>> Supervisor::import_context(std::string importing_did, ContextSnapshot snapshot) {
  if (!holds_identity(importing_did))
    co_return tl::unexpected(ContextError::permission_denied("importing identity " + importing_did +
                                                             " is not an identity held by this instance"));
  const std::string id = snapshot.context_id;
  auto guard = co_await lifecycle_lock_.lock();
  reset_crash_window(id);
  ContextHandle handle(id, snapshot.context_params);
  (void)handle.transition_to(ContextState::Active);
  PerContextState state(handle, std::move(snapshot), std::move(importing_did));
  auto storing = persist_new(state);
  if (auto stored = co_await std::move(storing); !stored) co_return tl::unexpected(stored.error());
  auto spawning = spawn_actor(std::move(state));
  auto spawned = co_await std::move(spawning);
  if (!spawned) co_return tl::unexpected(spawned.error());
  co_return handle;
}

asio::awaitable<Result<void>> Supervisor::restore_context(std::string context_id) {
  auto guard = co_await lifecycle_lock_.lock();
  auto restoring = restore_locked(std::move(context_id), false);
  co_return co_await std::move(restoring);
}

// ---------------------------------------------------------------- flush and shutdown

asio::awaitable<Supervisor::FlushReport> Supervisor::flush_all_contexts() {
  FlushReport report;
  if (!config_.persistence) co_return report;
  for (const auto& id : actor_ids()) {
    auto h = lookup(id);
    if (!h) continue;
    auto [tx, rx] = actor::make_reply<Result<void>>();
    ContextCommand cmd = actor::LifecycleCommand{actor::lifecycle::FlushSnapshot{id, std::move(tx)}};
    auto sending = h->send_with_timeout(std::move(cmd), SEND_BUDGET);
    auto queued = co_await std::move(sending);
    std::optional<Result<void>> answer;
    if (queued) answer = co_await rx.receive();
    if (answer && *answer)
      ++report.flushed;
    else
      report.failed.push_back(id);
  }
  log::debug("qor_runtime::context::lifecycle_helpers", "flush_all_contexts: flushed context(s) via actor mailbox",
             {{"flushed", report.flushed}, {"failed", report.failed.size()}});
  co_return report;
}

Result<std::size_t> Supervisor::flush_all_contexts_blocking() {
  auto& rt = *config_.runtime;
  if (!config_.persistence) return std::size_t{0};
  if (rt.on_worker() && rt.worker_count() < 2)
    return tl::unexpected(ContextError::invalid_state("flush refused on the runtime's only worker thread"));
  if (rt.is_shut_down()) return tl::unexpected(ContextError::invalid_state("flush refused: the runtime is shut down"));
  auto fut = asio::co_spawn(asio::make_strand(executor::worker_executor(rt)), flush_all_contexts(), asio::use_future);
  auto report = fut.get();
  if (!report.failed.empty()) {
    std::string ids;
    for (const auto& id : report.failed) ids += (ids.empty() ? "" : ", ") + id;
    return tl::unexpected(ContextError::persistence("flush failed for " + std::to_string(report.failed.size()) +
                                                    " context(s): " + ids));
  }
  return report.flushed;
}

asio::awaitable<void> Supervisor::shutdown() {
  auto flushing = flush_all_contexts();
  (void)co_await std::move(flushing);
  for (const auto& id : actor_ids()) {
    auto despawning = despawn_actor(id);
    (void)co_await std::move(despawning);
    reap_crash_window(id);
  }
}

// ---------------------------------------------------------------- routing

asio::awaitable<Result<void>> Supervisor::dispatch_via_mailbox(ContextCommand cmd, const ContextActorHandle& h) {
  auto sending = h.send_with_timeout(std::move(cmd), SEND_BUDGET);
  co_return co_await std::move(sending);
}

asio::awaitable<Result<void>> Supervisor::dispatch(std::string_view id, ContextCommand cmd, std::string_view entry) {
  auto h = lookup(id);
  if (!h)
    co_return tl::unexpected(lookup_miss_error(
        id, std::string(entry) + " — no actor registered for context_id `" + std::string(id) + "`"));
  auto sending = dispatch_via_mailbox(std::move(cmd), *h);
  co_return co_await std::move(sending);
}

namespace routing_detail {
// Sends a query built around a fresh reply; nothing when it could not be
// delivered, the reply closed or the answer was an error.
template <class T, class Build>
asio::awaitable<std::optional<T>> ask(Supervisor& s, std::string_view id, std::string_view entry, Build build) {
  auto [tx, rx] = actor::make_reply<Result<T>>();
  ContextCommand cmd = build(std::move(tx));
  auto sending = s.dispatch(id, std::move(cmd), entry);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::nullopt;
  auto answer = co_await rx.receive();
  if (!answer || !*answer) co_return std::nullopt;
  co_return std::move(**answer);
}
}  // namespace routing_detail

asio::awaitable<std::optional<ContextState>> Supervisor::read_context_state(std::string id) {
  if (!lookup(id)) co_return is_context_poisoned(id) ? std::optional(ContextState::Poisoned) : std::nullopt;
  auto build = [](actor::Reply<ContextState> r) {
    return ContextCommand(actor::QueriesCommand{actor::queries::ReadContextState{std::move(r)}});
  };
  auto asking = routing_detail::ask<ContextState>(*this, id, "read_context_state", build);
  co_return co_await std::move(asking);
}

asio::awaitable<std::optional<protocol::context::params::ContextParams>> Supervisor::context_params(std::string id) {
  using P = std::optional<protocol::context::params::ContextParams>;
  auto build = [](actor::Reply<P> reply) {
    return ContextCommand(actor::QueriesCommand{actor::queries::GetContextParams{std::move(reply)}});
  };
  auto asking = routing_detail::ask<P>(*this, id, "context_params", build);
  auto r = co_await std::move(asking);
  co_return r ? std::move(*r) : P();
}

asio::awaitable<bool> Supervisor::is_member(std::string id, std::string did) {
  auto build = [&](actor::Reply<bool> reply) {
    return ContextCommand(actor::QueriesCommand{actor::queries::IsMember{did, std::move(reply)}});
  };
  auto asking = routing_detail::ask<bool>(*this, id, "is_member", build);
  auto r = co_await std::move(asking);
  co_return r.value_or(false);
}

namespace routing_detail {
// Runs `read` on the context's actor against its in-memory state and returns
// what it copied out. Unlike `ask`, the caller sees why there is no answer.
template <class T, class Read>
asio::awaitable<Result<T>> inspect(Supervisor& s, std::string_view id, std::string_view entry, Read read) {
  auto [tx, rx] = actor::make_reply<Result<T>>();
  auto shared_tx = std::make_shared<actor::Reply<T>>(std::move(tx));
  actor::queries::Inspect form{[shared_tx, read = std::move(read)](const actor::ContextSnapshot& state) {
    shared_tx->send(read(state));
  }};
  ContextCommand cmd = actor::QueriesCommand{std::move(form)};
  auto sending = s.dispatch(id, std::move(cmd), entry);
  auto sent = co_await std::move(sending);
  if (!sent) co_return tl::unexpected(std::move(sent.error()));
  shared_tx.reset();  // the command now holds the only sending end
  auto answer = co_await rx.receive();
  if (!answer) co_return tl::unexpected(ContextError::actor_crashed(std::string(id) + " (" + std::string(entry) +
                                                                    " was not answered)"));
  co_return std::move(*answer);
}
}  // namespace routing_detail

asio::awaitable<Result<std::vector<std::string>>> Supervisor::member_dids(std::string id) {
  auto read = [](const actor::ContextSnapshot& s) -> Result<std::vector<std::string>> {
    std::vector<std::string> dids;
    for (const auto& [did, _] : s.membership.members()) dids.push_back(did);
    return dids;
  };
  auto asking = routing_detail::inspect<std::vector<std::string>>(*this, id, "member_dids", read);
  co_return co_await std::move(asking);
}

asio::awaitable<Result<std::optional<protocol::context::roles::RoleAssignment>>> Supervisor::member_role(
    std::string id, std::string did) {
  using R = std::optional<protocol::context::roles::RoleAssignment>;
  auto read = [did](const actor::ContextSnapshot& s) -> Result<R> {
    auto it = s.role_state.assignments.find(did);
    if (it == s.role_state.assignments.end()) return R();
    return R(it->second);
  };
  auto asking = routing_detail::inspect<R>(*this, id, "member_role", read);
  co_return co_await std::move(asking);
}

asio::awaitable<Result<protocol::context::roles::ContextRoleState>> Supervisor::role_state(std::string id) {
  using R = protocol::context::roles::ContextRoleState;
  auto read = [](const actor::ContextSnapshot& s) -> Result<R> { return s.role_state; };
  auto asking = routing_detail::inspect<R>(*this, id, "get_role_state", read);
  co_return co_await std::move(asking);
}

asio::awaitable<Result<std::optional<context::state::CommitFaultMarker>>> Supervisor::commit_fault(std::string id) {
  using R = std::optional<context::state::CommitFaultMarker>;
  auto read = [](const actor::ContextSnapshot& s) -> Result<R> { return s.commit_fault; };
  auto asking = routing_detail::inspect<R>(*this, id, "commit_fault", read);
  co_return co_await std::move(asking);
}

asio::awaitable<Result<std::vector<context::state::PendingCommit>>> Supervisor::pending_commits(std::string id) {
  using R = std::vector<context::state::PendingCommit>;
  auto read = [](const actor::ContextSnapshot& s) -> Result<R> {
    return R(s.pending_commits.begin(), s.pending_commits.end());
  };
  auto asking = routing_detail::inspect<R>(*this, id, "pending_commits", read);
  co_return co_await std::move(asking);
}

asio::awaitable<Result<context::state::RoutingPseudonym>> Supervisor::local_pseudonym(std::string id) {
  using R = context::state::RoutingPseudonym;
  auto read = [id](const actor::ContextSnapshot& s) -> Result<R> {
    return context::persistence::local_pseudonym(id, s.routing);
  };
  auto asking = routing_detail::inspect<R>(*this, id, "local_pseudonym", read);
  co_return co_await std::move(asking);
}

// ---------------------------------------------------------------- hard rate limit

asio::awaitable<bool> Supervisor::try_consume_hard_rate_limit(std::string id, did::DID sender, std::uint64_t now) {
  // Refused unless the context's own limiter answered: an undeliverable
  // take is never counted as taken.
  auto build = [&](actor::Reply<bool> reply) {
    return ContextCommand(actor::OutletsCommand{actor::outlets::TryConsumeHardRateLimit{id, sender, now, std::move(reply)}});
  };
  auto asking = routing_detail::ask<bool>(*this, id, "dispatch_outlets_command", build);
  auto r = co_await std::move(asking);
  co_return r.value_or(false);
}

asio::awaitable<void> Supervisor::refund_hard_rate_limit(std::string id, did::DID sender) {
  auto [tx, rx] = actor::make_reply<Result<void>>();
  ContextCommand cmd = actor::OutletsCommand{actor::outlets::RefundHardRateLimit{id, std::move(sender), std::move(tx)}};
  auto sending = dispatch(id, std::move(cmd), "dispatch_outlets_command");
  auto sent = co_await std::move(sending);
  if (sent) (void)co_await rx.receive();
}

bool Supervisor::try_consume_hard_rate_limit_blocking(std::string id, did::DID sender, std::uint64_t now) {
  auto& rt = *config_.runtime;
  if ((rt.on_worker() && rt.worker_count() < 2) || rt.is_shut_down()) return false;
  auto fut = asio::co_spawn(asio::make_strand(executor::worker_executor(rt)),
                            try_consume_hard_rate_limit(std::move(id), std::move(sender), now), asio::use_future);
  return fut.get();
}

void Supervisor::refund_hard_rate_limit_blocking(std::string id, did::DID sender) {
  auto& rt = *config_.runtime;
  if ((rt.on_worker() && rt.worker_count() < 2) || rt.is_shut_down()) return;
  asio::co_spawn(asio::make_strand(executor::worker_executor(rt)), refund_hard_rate_limit(std::move(id), std::move(sender)),
                 asio::use_future)
      .get();
}

// ---------------------------------------------------------------- standing contexts

bool Supervisor::has_standing_context(std::string_view remote) const { return standing_.load()->contains(remote); }

std::uint64_t Supervisor::standing_context_count() const { return standing_.load()->size(); }

asio::awaitable<void> Supervisor::register_standing_context(did::DID remote) {
  auto guard = co_await registry_lock_.lock();
  auto next = std::make_shared<std::map<std::string, did::DID, std::less<>>>(*standing_.load());
  next->insert_or_assign(remote.as_str(), remote);
  standing_.store(std::move(next));
}

}  // namespace qor::runtime::supervisor
