#pragma once
// What an actor gets from the supervisor: the shared services (runtime,
// time, persistence, payment adapter), the supervisor's narrow face, the set
// of identities this instance holds, and the handlers of the families that
// other components serve.
#include "runtime/actor/command.h"
#include "runtime/actor/state.h"
#include "runtime/actor/time.h"

#include "clock/clock.h"
#include "runtime/context/persistence/grades.h"
#include "runtime/executor/runtime.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <set>
#include <string>

namespace qor::runtime::actor {

inline constexpr Millis HANDLER_BUDGET{30'000};

// What a handler hands back to the loop: a copy of the error already sent to
// the caller, and whether the state may have changed (then it is persisted).
struct HandlerOutcome {
  std::optional<ContextError> error;
  bool state_changed = false;
};

// The identities this instance holds, read without a lock.
class LocalDids {
 public:
  using Set = std::set<std::string, std::less<>>;
  LocalDids() : set_(std::make_shared<const Set>()) {}
  std::shared_ptr<const Set> load() const { return set_.load(); }
  bool contains(std::string_view did) const { return load()->contains(did); }
  // Writers serialise among themselves (the supervisor's registry lock).
  void insert(std::string did) {
    auto next = std::make_shared<Set>(*load());
    next->insert(std::move(did));
    set_.store(std::move(next));
  }

 private:
  std::atomic<std::shared_ptr<const Set>> set_;
};

// The supervisor as an actor sees it.
class SupervisorHandle {
 public:
  virtual ~SupervisorHandle() = default;
  virtual boost::asio::awaitable<bool> despawn_actor(std::string context_id) = 0;
  virtual bool has_standing_context(std::string_view remote_did) const = 0;
  virtual std::uint64_t standing_context_count() const = 0;
  virtual boost::asio::awaitable<void> register_standing_context(did::DID remote) = 0;
  virtual boost::asio::awaitable<Result<std::uint64_t>> reconnect_all_standing() = 0;
};

class PaymentAdapter {
 public:
  virtual ~PaymentAdapter() = default;
  virtual std::string adapter_id() const = 0;
  // The verification, or the adapter's error text.
  virtual boost::asio::awaitable<tl::expected<ReceiptVerification, std::string>> verify(const PaymentReceipt& r) = 0;
};

struct TtlExpiryOutcome {
  std::vector<std::string> failures;
  bool aborted = false;
  std::uint8_t steps = 0;  // bit 0 state moved, 1 MLS destroyed, 2 sender key destroyed, 3 event logged; 15 complete
  std::optional<ContextError> persist_error;
  std::string text() const;
};

struct ActorDeps;

// The handlers of the families other components serve. Each default
// answers "not supported yet" (QOR-CTX-2131) so that every family is routed
// before its handlers exist.
class FamilyHandlers {
 public:
  virtual ~FamilyHandlers() = default;
  virtual boost::asio::awaitable<HandlerOutcome> messaging(PerContextState&, const ActorDeps&, MessagingCommand c);
  virtual boost::asio::awaitable<HandlerOutcome> lifecycle(PerContextState&, const ActorDeps&, lifecycle::Forwarded c);
  virtual boost::asio::awaitable<HandlerOutcome> governance(PerContextState&, const ActorDeps&, GovernanceCommand c);
  virtual boost::asio::awaitable<HandlerOutcome> broadcast(PerContextState&, const ActorDeps&, BroadcastCommand c);
  // Run under the router's budget.
  virtual boost::asio::awaitable<HandlerOutcome> trust_recovery(PerContextState&, const ActorDeps&,
                                                                TrustRecoveryCommand c);
  virtual boost::asio::awaitable<HandlerOutcome> ttl_close(PerContextState&, const ActorDeps&, ForwardedCommand c);
  virtual boost::asio::awaitable<HandlerOutcome> outlet_economy(PerContextState&, const ActorDeps&, ForwardedCommand c);
  virtual boost::asio::awaitable<HandlerOutcome> saga(PerContextState&, const ActorDeps&, SagaPhaseMessage c);
  virtual boost::asio::awaitable<HandlerOutcome> query(PerContextState&, const ActorDeps&, queries::Forwarded c);
  // Replaces the context's crypto state before a replacement; success by default.
  virtual boost::asio::awaitable<Result<void>> prepare_for_replace(PerContextState&, const ActorDeps&,
                                                                   const std::string& crypto_state);
  // The 60 s governance pass; true when it ran (the context was Active).
  virtual boost::asio::awaitable<bool> governance_tick(PerContextState&, const ActorDeps&);
  // One TTL-expiry attempt resuming after the steps in `progress`. The
  // default moves the context to Expired and reports every step done.
  virtual boost::asio::awaitable<TtlExpiryOutcome> ttl_expiry(PerContextState&, const ActorDeps&,
                                                              std::uint8_t progress);
};

struct ActorDeps {
  executor::Runtime* runtime = nullptr;  // blocking work (storage) runs on its pool
  std::shared_ptr<TimeSource> time;
  std::shared_ptr<clock::Clock> clock;
  // Empty persistence: the instance keeps nothing.
  context::persistence::PersistDeps persist;
  std::shared_ptr<SupervisorHandle> supervisor;
  std::shared_ptr<FamilyHandlers> handlers;
  std::shared_ptr<PaymentAdapter> payment_adapter;
  std::shared_ptr<LocalDids> local_dids;
  Millis handler_budget = HANDLER_BUDGET;
};

}  // namespace qor::runtime::actor
