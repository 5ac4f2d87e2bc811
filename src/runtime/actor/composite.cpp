#include "runtime/actor/composite.h"

#include "runtime/executor/asio.h"

namespace qor::runtime::actor {

namespace asio = boost::asio;

// Each forwarder names its awaitable before awaiting it (GCC 12 mishandles
// temporaries built inside a co_await expression).
#define QOR_FORWARD(slot, method, ...)                  \
  if (slots_.slot) {                                     \
    auto aw = slots_.slot->method(__VA_ARGS__);          \
    co_return co_await std::move(aw);                    \
  }                                                      \
  auto aw = FamilyHandlers::method(__VA_ARGS__);         \
  co_return co_await std::move(aw);

asio::awaitable<HandlerOutcome> CompositeHandlers::messaging(PerContextState& s, const ActorDeps& d,
                                                             MessagingCommand c) {
  QOR_FORWARD(messaging, messaging, s, d, std::move(c))
}
asio::awaitable<HandlerOutcome> CompositeHandlers::lifecycle(PerContextState& s, const ActorDeps& d,
                                                             lifecycle::Forwarded c) {
  QOR_FORWARD(lifecycle, lifecycle, s, d, std::move(c))
}
asio::awaitable<HandlerOutcome> CompositeHandlers::governance(PerContextState& s, const ActorDeps& d,
                                                              GovernanceCommand c) {
  QOR_FORWARD(governance, governance, s, d, std::move(c))
}
asio::awaitable<HandlerOutcome> CompositeHandlers::broadcast(PerContextState& s, const ActorDeps& d,
                                                             BroadcastCommand c) {
  QOR_FORWARD(broadcast, broadcast, s, d, std::move(c))
}
asio::awaitable<HandlerOutcome> CompositeHandlers::trust_recovery(PerContextState& s, const ActorDeps& d,
                                                                  TrustRecoveryCommand c) {
  QOR_FORWARD(trust_recovery, trust_recovery, s, d, std::move(c))
}
asio::awaitable<HandlerOutcome> CompositeHandlers::ttl_close(PerContextState& s, const ActorDeps& d,
                                                             ForwardedCommand c) {
  QOR_FORWARD(ttl_close, ttl_close, s, d, std::move(c))
}
asio::awaitable<HandlerOutcome> CompositeHandlers::outlet_economy(PerContextState& s, const ActorDeps& d,
                                                                  ForwardedCommand c) {
  QOR_FORWARD(outlet_economy, outlet_economy, s, d, std::move(c))
}
asio::awaitable<HandlerOutcome> CompositeHandlers::saga(PerContextState& s, const ActorDeps& d, SagaPhaseMessage c) {
  QOR_FORWARD(saga, saga, s, d, std::move(c))
}
asio::awaitable<HandlerOutcome> CompositeHandlers::query(PerContextState& s, const ActorDeps& d,
                                                         queries::Forwarded c) {
  QOR_FORWARD(query, query, s, d, std::move(c))
}
asio::awaitable<Result<void>> CompositeHandlers::prepare_for_replace(PerContextState& s, const ActorDeps& d,
                                                                     const std::string& crypto_state) {
  QOR_FORWARD(lifecycle, prepare_for_replace, s, d, crypto_state)
}
asio::awaitable<bool> CompositeHandlers::governance_tick(PerContextState& s, const ActorDeps& d) {
  QOR_FORWARD(governance, governance_tick, s, d)
}
asio::awaitable<TtlExpiryOutcome> CompositeHandlers::ttl_expiry(PerContextState& s, const ActorDeps& d,
                                                                std::uint8_t progress) {
  QOR_FORWARD(ttl_close, ttl_expiry, s, d, progress)
}

#undef QOR_FORWARD

}  // namespace qor::runtime::actor
