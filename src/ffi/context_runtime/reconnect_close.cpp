// The instance runtime's reconnection after time offline, the close of a
// context and its finalisation, and the drain of a context's queued events.
#include <chrono>

#include "common/log.h"
#include "ffi/context_runtime/instance_runtime.h"
#include "ffi/context_runtime/road.h"
#include "runtime/executor/asio.h"
#include "runtime/messaging/messaging.h"
#include "runtime/ttl_close/handlers.h"
#include "transport/client/adapter.h"
#include "transport/manager/provider.h"
#include "transport/protocol/relay_url.h"

namespace qor::ffi::context_runtime {
namespace {

namespace asio = boost::asio;
namespace rc = qor::runtime::reconnect;
namespace tc = qor::runtime::ttl_close;
using protocol::context::ContextError;

constexpr std::string_view RECONNECT_TARGET = "qor_ffi_context_runtime::reconnect";
constexpr std::string_view NO_RELAY_FOR_RECONNECT = "no relay connection \u2014 call transport_connect() before reconnecting";
constexpr std::string_view CLOSE_OPERATION = "close_context";

template <class T>
tl::expected<T, std::string> reconnect_block(qor::runtime::executor::Runtime& rt, asio::awaitable<T> task) {
  auto r = qor::runtime::executor::block_on(rt, std::move(task));
  if (!r) {
    return tl::unexpected(std::string(r.error() == qor::runtime::executor::BlockOnError::OnWorker
                                          ? "refused on a runtime worker thread"
                                          : "the runtime is shut down"));
  }
  return std::move(*r);
}

template <class T>
asio::awaitable<qor::runtime::actor::Result<T>> reconnect_ask(
    std::shared_ptr<sup::Supervisor> s, std::string id, qor::runtime::actor::ContextCommand cmd,
    qor::runtime::actor::ReplyReceiver<qor::runtime::actor::Result<T>> rx) {
  auto sending = s->dispatch(id, std::move(cmd), "binding");
  auto sent = co_await std::move(sending);
  if (!sent) co_return tl::unexpected(sent.error());
  auto receiving = rx.receive();
  auto answer = co_await std::move(receiving);
  if (!answer) co_return tl::unexpected(ContextError::invalid_state("the context's actor closed the reply channel"));
  co_return std::move(*answer);
}

// After a context's reconnection: what it held back whose gap has had its
// time goes out now; the messages the application received for the context
// during its run are counted as drained.
asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> reconnect_drain(
    std::weak_ptr<InstanceRuntime> weak, std::shared_ptr<std::map<std::string, std::uint64_t>> before,
    std::string context_id) {
  auto owner = weak.lock();
  if (!owner) co_return std::pair<std::uint64_t, std::uint64_t>{0, 0};
  namespace m = qor::runtime::messaging;
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::actor::Result<std::uint64_t>>();
  qor::runtime::actor::ContextCommand cmd = m::make_command(context_id, m::command::ReleaseHeld{std::move(tx)});
  auto releasing = reconnect_ask<std::uint64_t>(owner->supervisor(), context_id, std::move(cmd), std::move(rx));
  auto released = co_await std::move(releasing);
  if (!released)
    log::debug(RECONNECT_TARGET, "releasing held messages after reconnecting failed",
               {{"context_id", context_id}, {"error", released.error().to_string()}});
  const auto now = owner->delivered_count(context_id);
  const auto it = before->find(context_id);
  const auto then = it == before->end() ? 0 : it->second;
  co_return std::pair<std::uint64_t, std::uint64_t>{now >= then ? now - then : 0, 0};
}

asio::awaitable<rc::ReconnectReport> reconnect_run(rc::DriverConfig config, rc::ReconnectRequest request,
                                                   rc::DrainHook drain) {
  auto running = rc::reconnect_contexts(std::move(config), std::move(request), std::move(drain));
  co_return co_await std::move(running);
}

// The close command travels in the TTL/close family's slot under its own
// operation name; everything else goes to the family itself.
struct RoadCloseContext {
  std::string closer_did;
  std::shared_ptr<qor::runtime::actor::Reply<void>> reply;
};

class RoadTtlClose final : public qor::runtime::actor::FamilyHandlers {
 public:
  explicit RoadTtlClose(std::shared_ptr<tc::TtlCloseHandlers> inner) : inner_(std::move(inner)) {}

  asio::awaitable<qor::runtime::actor::HandlerOutcome> ttl_close(qor::runtime::actor::PerContextState& s,
                                                                 const qor::runtime::actor::ActorDeps& deps,
                                                                 qor::runtime::actor::ForwardedCommand c) override {
    if (auto* p = std::any_cast<RoadCloseContext>(&c.payload); p && c.operation == CLOSE_OPERATION) {
      auto closing = inner_->close_context(s, deps, p->closer_did);
      auto closed = co_await std::move(closing);
      std::optional<ContextError> err;
      qor::runtime::actor::Result<void> answer;
      if (!closed) {
        err = closed.error();
        answer = tl::unexpected(closed.error());
      }
      p->reply->send(std::move(answer));
      co_return qor::runtime::actor::HandlerOutcome{std::move(err), true};
    }
    auto serving = inner_->ttl_close(s, deps, std::move(c));
    co_return co_await std::move(serving);
  }

  asio::awaitable<qor::runtime::actor::TtlExpiryOutcome> ttl_expiry(qor::runtime::actor::PerContextState& s,
                                                                    const qor::runtime::actor::ActorDeps& deps,
                                                                    std::uint8_t progress) override {
    auto expiring = inner_->ttl_expiry(s, deps, progress);
    co_return co_await std::move(expiring);
  }

 private:
  std::shared_ptr<tc::TtlCloseHandlers> inner_;
};

// A closed context's published marker leaves the relay the contexts send through.
class RoadRelayCleaner final : public tc::RelayCleaner {
 public:
  explicit RoadRelayCleaner(std::shared_ptr<RoadTransport> road) : road_(std::move(road)) {}
  qor::runtime::actor::Result<void> delete_published(const qor::runtime::crypto::mls::ContextId& id) override {
    auto adapter = road_->relay();
    if (!adapter) return {};
    auto deleted = transport::RelayTransportProvider(adapter).delete_published(id);
    if (!deleted) return tl::unexpected(ContextError::transport(deleted.error().to_string()));
    return {};
  }

 private:
  std::shared_ptr<RoadTransport> road_;
};

}  // namespace

std::shared_ptr<qor::runtime::actor::FamilyHandlers> road_ttl_close_family(std::weak_ptr<InstanceRuntime> weak) {
  auto rt = weak.lock();
  if (!rt) return nullptr;
  tc::TtlCloseServices services;
  services.keys = std::make_shared<tc::ProviderKeys>(
      [weak](std::string_view did) -> std::shared_ptr<qor::runtime::crypto::mls::provider::MlsCryptoProvider> {
        auto owner = weak.lock();
        if (!owner) return nullptr;
        auto p = owner->mls_provider(std::string(did));
        return p ? *p : nullptr;
      });
  services.event_log = rt->event_log();
  services.relays = std::make_shared<RoadRelayCleaner>(rt->road());
  return std::make_shared<RoadTtlClose>(std::make_shared<tc::TtlCloseHandlers>(std::move(services)));
}

std::uint64_t InstanceRuntime::delivered_count(const std::string& context_id) const {
  std::lock_guard lock(delivered_mu_);
  auto it = delivered_.find(context_id);
  return it == delivered_.end() ? 0 : it->second;
}

tl::expected<rc::ReconnectReport, std::string> InstanceRuntime::reconnect(
    const std::string& did, std::vector<std::string> context_ids,
    std::map<std::string, std::uint64_t, std::less<>> last_relay_contacts, std::uint64_t now_secs) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  const auto choice = transport();
  if (road_->kind() != RoadTransport::Kind::Relay || choice.kind != TransportChoice::Kind::Relay ||
      choice.relay_url.empty())
    return tl::unexpected(std::string(NO_RELAY_FOR_RECONNECT));
  std::shared_ptr<transport::native::NativeRelayAdapter> relay;
  {
    // A connection of its own: on the contexts' subscribed one, the relay
    // answers a query of a subscribed routing id into the subscription.
    std::lock_guard lock(reconnect_mu_);
    if (!reconnect_relay_ || !reconnect_relay_->is_connected() || reconnect_relay_->url() != choice.relay_url) {
      auto connected = transport::native::NativeRelayAdapter::connect_sourced(
          choice.relay_url, transport::relay::RelayUrlSource::Explicit, std::nullopt);
      if (!connected)
        return tl::unexpected("connecting to the relay for reconnecting failed: " + connected.error().to_string());
      reconnect_relay_ = std::move(*connected);
    }
    relay = reconnect_relay_;
  }
  auto seed = keys_->signing_seed(did);
  if (!seed) return tl::unexpected(seed.error());

  rc::DriverConfig config;
  config.identity_did = did;
  config.supervisor = supervisor_;
  config.relay = std::make_shared<rc::AdapterBlobSource>(relay, *options_.runtime);
  config.signing_key = std::move(*seed);
  config.snapshot_keys = [keys = keys_](std::string_view creator) -> std::optional<std::array<std::uint8_t, 32>> {
    auto k = keys->resolve_key(std::string(creator), did::SigningKeyId::Active);
    if (!k) return std::nullopt;
    return *k;
  };
  rc::ReconnectRequest request;
  request.context_ids = std::move(context_ids);
  request.last_relay_contacts = std::move(last_relay_contacts);
  request.now_secs = now_secs;
  auto before = std::make_shared<std::map<std::string, std::uint64_t>>();
  for (const auto& id : request.context_ids) (*before)[id] = delivered_count(id);
  std::weak_ptr<InstanceRuntime> weak = weak_from_this();
  rc::DrainHook drain = [weak, before](std::string id) { return reconnect_drain(weak, before, std::move(id)); };
  return reconnect_block(*options_.runtime, reconnect_run(std::move(config), std::move(request), std::move(drain)));
}

tl::expected<void, std::string> InstanceRuntime::close(const std::string& context_id, const std::string& did) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::actor::Result<void>>();
  auto reply = std::make_shared<qor::runtime::actor::Reply<void>>(std::move(tx));
  qor::runtime::actor::ForwardedCommand fwd{std::string(CLOSE_OPERATION), context_id, RoadCloseContext{did, reply},
                                            [reply](ContextError e) { reply->send(tl::unexpected(std::move(e))); }};
  qor::runtime::actor::ContextCommand cmd{
      qor::runtime::actor::TtlCloseCommand{qor::runtime::actor::ttl_close::FinalizeClose{std::move(fwd)}}};
  auto r = reconnect_block(*options_.runtime, reconnect_ask<void>(supervisor_, context_id, std::move(cmd), std::move(rx)));
  if (!r) return tl::unexpected(r.error());
  if (!*r) return tl::unexpected(r->error().to_string());
  // A closing context receives nothing more.
  pump_->forget(context_id);
  return {};
}

tl::expected<void, std::string> InstanceRuntime::finalize_close(const std::string& context_id) {
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::actor::Result<void>>();
  qor::runtime::actor::ContextCommand cmd = tc::finalize_close_command(context_id, std::move(tx));
  auto r = reconnect_block(*options_.runtime, reconnect_ask<void>(supervisor_, context_id, std::move(cmd), std::move(rx)));
  if (!r) return tl::unexpected(r.error());
  if (!*r) return tl::unexpected(r->error().to_string());
  pump_->forget(context_id);
  return {};
}

tl::expected<std::vector<protocol::context::ContextEvent>, std::string> InstanceRuntime::drain_events(
    const std::string& context_id) {
  namespace m = qor::runtime::messaging;
  using Events = std::vector<protocol::context::ContextEvent>;
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::actor::Result<Events>>();
  qor::runtime::actor::ContextCommand cmd = m::make_command(context_id, m::command::DrainEvents{std::move(tx)});
  auto r = reconnect_block(*options_.runtime, reconnect_ask<Events>(supervisor_, context_id, std::move(cmd), std::move(rx)));
  if (!r) return tl::unexpected(r.error());
  if (!*r) return tl::unexpected(r->error().to_string());
  return std::move(**r);
}

}  // namespace qor::ffi::context_runtime
