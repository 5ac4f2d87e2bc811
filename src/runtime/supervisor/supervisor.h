#pragma once
// The one owner of every context actor of an instance: the registry of live
// actors, spawning with a watchdog, respawn of a crashed actor from its last
// snapshot as the identity it ran as, crash windows that poison a context
// after three crashes within 60 s, flushing, and the routing of commands
// into actors' mailboxes.
//
// Two asynchronous locks: the bootstrap lock serialises create, import,
// restore and every respawn; the registry lock serialises registry and
// identity-set changes. The bootstrap lock may be held while taking the
// registry lock, never the reverse.
#include "runtime/actor/actor.h"
#include "runtime/supervisor/async_mutex.h"
#include "runtime/supervisor/crash_window.h"
#include "runtime/supervisor/owners.h"
#include "runtime/supervisor/restorer.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor::runtime::supervisor {

using actor::ContextActorHandle;
using actor::ContextCommand;
using actor::Millis;
using actor::PerContextState;
using actor::Result;
using protocol::context::ContextState;

inline constexpr Millis SEND_BUDGET{30'000};
inline constexpr Millis OPERATION_BUDGET{30'000};

struct SupervisorConfig {
  executor::Runtime* runtime = nullptr;                // required
  std::shared_ptr<actor::TimeSource> time;             // default: the steady clock
  std::shared_ptr<clock::Clock> clock;                 // none: crash windows count crashes ever
  std::shared_ptr<store::ContextPersistence> persistence;  // none: nothing is persisted
  std::shared_ptr<context::persistence::MlsStateExporter> mls;
  std::shared_ptr<ContextOwners> owners;               // default: kept in memory
  std::shared_ptr<actor::FamilyHandlers> handlers;
  std::shared_ptr<actor::PaymentAdapter> payment_adapter;
  std::shared_ptr<ContextRestorer> restorer;  // none: a snapshot is spawned as stored
  std::size_t mailbox_capacity = actor::DEFAULT_MAILBOX_CAPACITY;
  Millis handler_budget = actor::HANDLER_BUDGET;
};

class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  static std::shared_ptr<Supervisor> create(SupervisorConfig config);

  // ---- registry
  std::optional<ContextActorHandle> lookup(std::string_view context_id) const;
  std::vector<std::string> actor_ids() const;
  // Poisoned, crashed (respawn failed or running), else "context not registered: {message}".
  ContextError lookup_miss_error(std::string_view context_id, std::string message) const;

  // ---- spawning
  // Registers and starts an actor for `state`, running as `state.owner_did`.
  boost::asio::awaitable<Result<ContextActorHandle>> spawn_actor(PerContextState state,
                                                                 std::optional<std::size_t> capacity = {});
  boost::asio::awaitable<bool> despawn_actor(std::string context_id);
  struct FlushReport {
    std::size_t flushed = 0;
    std::vector<std::string> failed;  // contexts whose snapshot was not written
  };
  // Asks every actor to write its snapshot, one after another.
  boost::asio::awaitable<FlushReport> flush_all_contexts();
  // The same from a thread that may block: flushes every context or fails
  // (naming those not written); never reports success without flushing.
  // Refused on a worker of a one-worker runtime, where waiting would stall
  // the actors it waits for.
  Result<std::size_t> flush_all_contexts_blocking();
  // Flushes, removes every actor and drops the crash windows that are not poisoned.
  boost::asio::awaitable<void> shutdown();

  // ---- crash windows
  bool is_context_poisoned(std::string_view key) const;
  void reset_crash_window(std::string_view key);
  void reap_crash_window(std::string_view key);
  std::optional<CrashWindow> crash_window(std::string_view key) const;
  std::uint64_t crash_now_ms(std::string_view actor_kind, std::string_view subject) const;
  // Records one crash, now, of another supervised task sharing the crash
  // budget (key-package stores); (crashes within the window, poisoned afterwards).
  std::pair<std::size_t, bool> record_crash(std::string_view key, std::string_view actor_kind,
                                            std::string_view subject);

  // ---- identities held by this instance
  boost::asio::awaitable<void> register_local_did(did::DID did);
  bool holds_identity(std::string_view did) const;
  std::shared_ptr<actor::LocalDids> local_dids() const { return local_dids_; }

  // ---- direct lifecycle, under the bootstrap lock and a 30 s budget
  // A new context run as `creator_did` (an identity held here).
  boost::asio::awaitable<Result<actor::ContextHandle>> create_context(std::string creator_did,
                                                                      actor::ContextHandle handle,
                                                                      actor::ContextSnapshot initial);
  // An imported (already validated) snapshot, run as the importing identity
  // named by the caller (an identity held here).
  boost::asio::awaitable<Result<actor::ContextHandle>> import_context(std::string importing_did,
                                                                      actor::ContextSnapshot snapshot);
  // A persisted context brought back as its recorded owner.
  boost::asio::awaitable<Result<void>> restore_context(std::string context_id);

  // ---- routing
  boost::asio::awaitable<Result<void>> dispatch_via_mailbox(ContextCommand cmd, const ContextActorHandle& handle);
  // Looks the context up and queues the command; a miss is the lookup-miss
  // error with "{entry} — no actor registered for context_id `{id}`".
  boost::asio::awaitable<Result<void>> dispatch(std::string_view context_id, ContextCommand cmd,
                                                std::string_view entry);
  boost::asio::awaitable<std::optional<ContextState>> read_context_state(std::string context_id);
  boost::asio::awaitable<std::optional<protocol::context::params::ContextParams>> context_params(
      std::string context_id);
  boost::asio::awaitable<bool> is_member(std::string context_id, std::string did);

  // ---- read-only state queries, answered by the context's actor from its
  // in-memory state (copies; a context without a live actor is the lookup
  // error, an actor that stopped without answering "actor crashed").
  boost::asio::awaitable<Result<std::vector<std::string>>> member_dids(std::string context_id);
  boost::asio::awaitable<Result<std::optional<protocol::context::roles::RoleAssignment>>> member_role(
      std::string context_id, std::string did);
  boost::asio::awaitable<Result<protocol::context::roles::ContextRoleState>> role_state(std::string context_id);
  boost::asio::awaitable<Result<std::optional<context::state::CommitFaultMarker>>> commit_fault(
      std::string context_id);
  // Front of the retry queue first.
  boost::asio::awaitable<Result<std::vector<context::state::PendingCommit>>> pending_commits(std::string context_id);
  // A broadcast context has none: "QOR-CTX-2096: context '{id}' is not a
  // pseudonymous context ...".
  boost::asio::awaitable<Result<context::state::RoutingPseudonym>> local_pseudonym(std::string context_id);

  // ---- hard rate limit: false (refused) whenever no answer is obtained
  boost::asio::awaitable<bool> try_consume_hard_rate_limit(std::string context_id, did::DID sender,
                                                           std::uint64_t now_secs);
  boost::asio::awaitable<void> refund_hard_rate_limit(std::string context_id, did::DID sender);
  // Callable from any thread; on a worker of a one-worker runtime (where
  // waiting would stall the very actor it waits for) the take is refused.
  bool try_consume_hard_rate_limit_blocking(std::string context_id, did::DID sender, std::uint64_t now_secs);
  void refund_hard_rate_limit_blocking(std::string context_id, did::DID sender);

  // ---- standing contexts
  bool has_standing_context(std::string_view remote_did) const;
  std::uint64_t standing_context_count() const;
  boost::asio::awaitable<void> register_standing_context(did::DID remote);

  executor::Runtime& runtime() const { return *config_.runtime; }
  std::uint64_t actor_generation() const { return generation_.load(); }

 private:
  explicit Supervisor(SupervisorConfig config);
  struct Handle;
  actor::ActorDeps build_actor_deps() const;
  void start_actor(PerContextState state, actor::ActorDeps deps, actor::MailboxReceiver rx);
  boost::asio::awaitable<void> watchdog(std::string context_id, std::exception_ptr crash);
  boost::asio::awaitable<Result<void>> respawn_from_snapshot(std::string context_id);
  boost::asio::awaitable<Result<void>> restore_locked(std::string context_id, bool respawn);
  void record_respawn_failure(std::string_view context_id);
  boost::asio::awaitable<Result<void>> persist_new(const PerContextState& state);
  template <class F>
  auto with_window(std::string_view key, F f);

  SupervisorConfig config_;
  std::shared_ptr<Handle> handle_;
  std::shared_ptr<actor::LocalDids> local_dids_ = std::make_shared<actor::LocalDids>();

  mutable std::shared_mutex registry_mu_;  // guards the map; never held across an await
  std::unordered_map<std::string, ContextActorHandle> actors_;
  mutable std::mutex windows_mu_;
  std::map<std::string, CrashWindow, std::less<>> windows_;
  std::atomic<std::shared_ptr<const std::map<std::string, did::DID, std::less<>>>> standing_;

  AsyncMutex registry_lock_;
  AsyncMutex lifecycle_lock_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace qor::runtime::supervisor
