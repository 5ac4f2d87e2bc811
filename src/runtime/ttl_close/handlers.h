#pragma once
// The TTL/close family of a context actor: TTL expiry (resumable step by
// step), consented extension and the timer reset that records it, the close
// command and the finalisation that makes a close terminal, and the gauge
// refresh a close starts.
//
// Terminal work is ordered so that a retry never destroys or records twice
// and a context never comes back: state first, then keys, then the durable
// snapshot, and only then the observable leaf; relay deletion is best-effort
// under its own budget. Where a fact cannot be read (the event log, a key
// destruction) the work stops and is retried rather than guessed.
//
// Commands act only for identities this instance holds: a DID named in a
// command is not proof of anything.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/context/context_event.h"
#include "runtime/actor/deps.h"
#include "runtime/actor/handle.h"
#include "runtime/context/persistence/event_log_provider.h"
#include "runtime/crypto/mls/provider.h"
#include "runtime/ttl_close/deadline.h"

namespace qor::runtime::ttl_close {

using actor::ActorDeps;
using actor::ForwardedCommand;
using actor::HandlerOutcome;
using actor::Millis;
using actor::PerContextState;
using actor::Reply;
using actor::Result;
using actor::TtlExpiryOutcome;
using protocol::context::ContextError;
using protocol::context::ContextEvent;

inline constexpr std::string_view TARGET = "qor_runtime::context::ttl_close_helpers";
inline constexpr std::uint8_t STATE_TRANSITIONED = 1, MLS_DESTROYED = 2, SENDER_KEY_DESTROYED = 4, EVENT_LOGGED = 8,
                              ALL_STEPS = 15;
inline constexpr Millis IO_BUDGET{30'000};
inline constexpr Millis RELAY_BUDGET{5'000};
// How long an expiry waits before trying again when the log cannot be read.
inline constexpr std::uint64_t UNREADABLE_LOG_RETRY_SECS = 30;

// Destroys a context's keys and says whether they are gone.
class ContextKeys {
 public:
  virtual ~ContextKeys() = default;
  virtual Result<void> destroy_mls_group(const std::string& owner_did, const crypto::mls::ContextId& id) = 0;
  virtual Result<void> destroy_sender_key(const std::string& owner_did, const crypto::mls::ContextId& id) = 0;
};

// Over the crypto providers of the identities; each destruction is checked
// afterwards (a group still held is a failure, not a success).
class ProviderKeys final : public ContextKeys {
 public:
  using ProviderFor = std::function<std::shared_ptr<crypto::mls::provider::MlsCryptoProvider>(std::string_view)>;
  explicit ProviderKeys(ProviderFor provider_for) : provider_for_(std::move(provider_for)) {}
  Result<void> destroy_mls_group(const std::string& owner_did, const crypto::mls::ContextId& id) override;
  Result<void> destroy_sender_key(const std::string& owner_did, const crypto::mls::ContextId& id) override;

 private:
  ProviderFor provider_for_;
};

// Removes a context's published blobs from the relays.
class RelayCleaner {
 public:
  virtual ~RelayCleaner() = default;
  virtual Result<void> delete_published(const crypto::mls::ContextId& id) = 0;
};

struct TtlCloseServices {
  std::shared_ptr<ContextKeys> keys;                                          // required
  std::shared_ptr<context::persistence::ContextEventLogProvider> event_log;  // required
  std::shared_ptr<RelayCleaner> relays;                                       // none: nothing to delete
  // The context-event channel of the instance, when there is one.
  std::function<void(const std::string& context_id, const ContextEvent&)> emit;
  // The live actors, for the gauge refresh a close starts.
  std::function<std::vector<std::string>()> actor_ids;
  std::function<std::optional<actor::ContextActorHandle>(std::string_view)> lookup;
  Millis io_budget = IO_BUDGET;
  Millis relay_budget = RELAY_BUDGET;
};

// Payloads of the forwarded TTL-close commands (`ForwardedCommand::payload`);
// build them with the functions below, which also let the router refuse.
namespace command {
struct ProposeTtlExtension {  // operation "propose_ttl_extension"
  std::string member_did;
  std::uint64_t extension_secs = 0;
  std::shared_ptr<Reply<bool>> reply;  // true once every required member consented
};
struct ResetTtlTimer {  // operation "reset_ttl_timer"
  std::string caller_did;
  std::uint64_t extension_secs = 0;
  std::shared_ptr<Reply<void>> reply;
};
struct ExecuteTtlClose {  // operation "execute_ttl_close": an expiry run now
  std::shared_ptr<Reply<void>> reply;
};
struct FinalizeClose {  // operation "finalize_close"
  std::shared_ptr<Reply<void>> reply;
};
}  // namespace command

actor::TtlCloseCommand propose_ttl_extension_command(std::string context_id, std::string member_did,
                                                     std::uint64_t extension_secs, Reply<bool> reply);
actor::TtlCloseCommand reset_ttl_timer_command(std::string context_id, std::string caller_did,
                                               std::uint64_t extension_secs, Reply<void> reply);
actor::TtlCloseCommand execute_ttl_close_command(std::string context_id, Reply<void> reply);
actor::TtlCloseCommand finalize_close_command(std::string context_id, Reply<void> reply);

struct CloseResult {
  bool summary_scope = false;
  bool below_full_scope = false;
};

class TtlCloseHandlers final : public actor::FamilyHandlers {
 public:
  explicit TtlCloseHandlers(TtlCloseServices services) : services_(std::move(services)) {}

  boost::asio::awaitable<HandlerOutcome> ttl_close(PerContextState& s, const ActorDeps& deps,
                                                   ForwardedCommand c) override;
  boost::asio::awaitable<TtlExpiryOutcome> ttl_expiry(PerContextState& s, const ActorDeps& deps,
                                                      std::uint8_t progress) override;

  // The family's operations, also callable directly by the actor's handlers.
  boost::asio::awaitable<Result<bool>> propose_ttl_extension(PerContextState& s, const ActorDeps& deps,
                                                             std::string member_did, std::uint64_t extension_secs);
  boost::asio::awaitable<Result<void>> reset_ttl_timer(PerContextState& s, const ActorDeps& deps,
                                                       std::string caller_did, std::uint64_t extension_secs);
  boost::asio::awaitable<Result<void>> finalize_close(PerContextState& s, const ActorDeps& deps);
  // The close command of the lifecycle family: Active to Closing, fail-closed.
  boost::asio::awaitable<Result<CloseResult>> close_context(PerContextState& s, const ActorDeps& deps,
                                                            std::string closer_did);
  // Sets the active-contexts and buffer-occupancy gauges from the live actors.
  static boost::asio::awaitable<void> refresh_context_gauges(
      std::function<std::vector<std::string>()> actor_ids,
      std::function<std::optional<actor::ContextActorHandle>(std::string_view)> lookup);

  // The pending extension of a context, if any (for reports and tests).
  std::optional<TtlExtension> pending_extension(const std::string& context_id) const;

 private:
  Result<void> check_local(const ActorDeps& deps, const std::string& did) const;
  void emit(PerContextState& s, const ContextEvent& event) const;

  TtlCloseServices services_;
  mutable std::mutex mu_;
  std::map<std::string, TtlExtension> pending_;  // by context id; lost on restart by design
};

}  // namespace qor::runtime::ttl_close
