#pragma once
// The family handlers an instance installs, assembled from one object per
// family: each component that serves a family (lifecycle, messaging,
// TTL/close, governance, ...) installs its own `FamilyHandlers` in that
// family's slot and overrides only its own operations. An empty slot
// answers with the default ("not supported yet").
#include "runtime/actor/deps.h"

#include <memory>

namespace qor::runtime::actor {

struct FamilySlots {
  std::shared_ptr<FamilyHandlers> messaging;
  std::shared_ptr<FamilyHandlers> lifecycle;  // also serves `prepare_for_replace`
  std::shared_ptr<FamilyHandlers> governance;  // also serves the governance tick
  std::shared_ptr<FamilyHandlers> broadcast;
  std::shared_ptr<FamilyHandlers> trust_recovery;
  std::shared_ptr<FamilyHandlers> ttl_close;  // also serves TTL expiry
  std::shared_ptr<FamilyHandlers> outlet_economy;
  std::shared_ptr<FamilyHandlers> saga;
  std::shared_ptr<FamilyHandlers> query;
};

class CompositeHandlers final : public FamilyHandlers {
 public:
  explicit CompositeHandlers(FamilySlots slots) : slots_(std::move(slots)) {}
  const FamilySlots& slots() const { return slots_; }

  boost::asio::awaitable<HandlerOutcome> messaging(PerContextState&, const ActorDeps&, MessagingCommand c) override;
  boost::asio::awaitable<HandlerOutcome> lifecycle(PerContextState&, const ActorDeps&,
                                                   lifecycle::Forwarded c) override;
  boost::asio::awaitable<HandlerOutcome> governance(PerContextState&, const ActorDeps&, GovernanceCommand c) override;
  boost::asio::awaitable<HandlerOutcome> broadcast(PerContextState&, const ActorDeps&, BroadcastCommand c) override;
  boost::asio::awaitable<HandlerOutcome> trust_recovery(PerContextState&, const ActorDeps&,
                                                        TrustRecoveryCommand c) override;
  boost::asio::awaitable<HandlerOutcome> ttl_close(PerContextState&, const ActorDeps&, ForwardedCommand c) override;
  boost::asio::awaitable<HandlerOutcome> outlet_economy(PerContextState&, const ActorDeps&,
                                                        ForwardedCommand c) override;
  boost::asio::awaitable<HandlerOutcome> saga(PerContextState&, const ActorDeps&, SagaPhaseMessage c) override;
  boost::asio::awaitable<HandlerOutcome> query(PerContextState&, const ActorDeps&, queries::Forwarded c) override;
  boost::asio::awaitable<Result<void>> prepare_for_replace(PerContextState&, const ActorDeps&,
                                                           const std::string& crypto_state) override;
  boost::asio::awaitable<bool> governance_tick(PerContextState&, const ActorDeps&) override;
  boost::asio::awaitable<TtlExpiryOutcome> ttl_expiry(PerContextState&, const ActorDeps&,
                                                      std::uint8_t progress) override;

 private:
  FamilySlots slots_;
};

}  // namespace qor::runtime::actor
