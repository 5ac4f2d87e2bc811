#include "ffi/context_runtime/road.h"

#include <chrono>

#include "common/log.h"
#include "protocol/context/context_id.h"
#include "protocol/crypto/envelope_seal.h"
#include "protocol/envelope/outer.h"
#include "runtime/executor/asio.h"
#include "transport/client/traits.h"
#include "transport/manager/provider.h"

namespace qor::ffi::context_runtime {
namespace {

namespace asio = boost::asio;
namespace outer = protocol::envelope::outer;
using protocol::context::ContextError;
using ContextCreationError = messaging::ContextCreationError;

constexpr std::string_view ROAD_TARGET = "qor_ffi_context_runtime::road";
constexpr std::uint32_t ROAD_INVITATION_TTL_CAP = 604'800;
constexpr std::uint32_t ROAD_KEY_PACKAGE_TTL_SECS = 3600;

ContextError road_not_configured() { return ContextError::transport(std::string(messaging::NOT_CONFIGURED_SEND)); }

// The relay counts whole seconds: from the second before now.
std::uint64_t resubscribe_since() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return now > 1 ? static_cast<std::uint64_t>(now) - 1 : 0;
}

}  // namespace

const std::shared_ptr<messaging::LocalHub>& process_local_hub() {
  static const auto hub = std::make_shared<messaging::LocalHub>();
  return hub;
}

// ---------------------------------------------------------------- transport

RoadTransport::RoadTransport(qor::runtime::executor::Runtime& runtime) : runtime_(&runtime) {}

void RoadTransport::set_relay(std::shared_ptr<transport::TransportAdapter> adapter) {
  std::lock_guard lock(mu_);
  relay_ = std::move(adapter);
  kind_ = relay_ ? Kind::Relay : Kind::NotConfigured;
}

void RoadTransport::set_local() {
  std::lock_guard lock(mu_);
  relay_.reset();
  kind_ = Kind::Local;
}

void RoadTransport::clear() {
  std::lock_guard lock(mu_);
  relay_.reset();
  kind_ = Kind::NotConfigured;
}

RoadTransport::Kind RoadTransport::kind() const {
  std::lock_guard lock(mu_);
  return kind_;
}

std::shared_ptr<transport::TransportAdapter> RoadTransport::relay() const {
  std::lock_guard lock(mu_);
  return relay_;
}

std::uint64_t RoadTransport::local_endpoint() {
  std::lock_guard lock(mu_);
  if (endpoint_ == 0) endpoint_ = process_local_hub()->open_endpoint();
  return endpoint_;
}

bool RoadTransport::is_connected() const { return kind() != Kind::NotConfigured; }

asio::awaitable<tl::expected<void, ContextCreationError>> RoadTransport::publish_context(const RoutingId& id) {
  auto adapter = relay();
  if (kind() == Kind::Local) co_return tl::expected<void, ContextCreationError>{};
  if (!adapter)
    co_return tl::unexpected(ContextCreationError::transport(std::string(messaging::NOT_CONFIGURED_PUBLISH)));
  auto publish = [adapter, id] { return transport::RelayTransportProvider(adapter).publish_context(id); };
  auto publishing = qor::runtime::executor::run_blocking(*runtime_, std::move(publish));
  co_return co_await std::move(publishing);
}

asio::awaitable<tl::expected<void, ContextCreationError>> RoadTransport::delete_published(const RoutingId& id) {
  auto adapter = relay();
  if (kind() == Kind::Local) co_return tl::expected<void, ContextCreationError>{};
  if (!adapter)
    co_return tl::unexpected(ContextCreationError::transport(std::string(messaging::NOT_CONFIGURED_DELETE)));
  auto remove = [adapter, id] { return transport::RelayTransportProvider(adapter).delete_published(id); };
  auto removing = qor::runtime::executor::run_blocking(*runtime_, std::move(remove));
  co_return co_await std::move(removing);
}

asio::awaitable<messaging::Result<void>> RoadTransport::send_message(const RoutingId& routing_id,
                                                                     util::ByteView payload) {
  util::Bytes bytes(payload.begin(), payload.end());
  auto send = [this, routing_id, bytes = std::move(bytes)] { return send_envelope(routing_id, bytes); };
  auto sending = qor::runtime::executor::run_blocking(*runtime_, std::move(send));
  co_return co_await std::move(sending);
}

lifecycle::Result<void> RoadTransport::send_envelope(const RoutingId& routing_id, util::ByteView envelope) {
  switch (kind()) {
    case Kind::NotConfigured:
      return tl::unexpected(road_not_configured());
    case Kind::Local: {
      auto endpoint = local_endpoint();
      process_local_hub()->send(endpoint, routing_id, envelope);
      return {};
    }
    case Kind::Relay:
      break;
  }
  auto adapter = relay();
  if (!adapter) return tl::unexpected(road_not_configured());
  return transport::RelayTransportProvider(adapter).send_message(routing_id, envelope);
}

lifecycle::Result<void> RoadTransport::send_blob(const RoutingId& routing_id, util::ByteView blob,
                                                 std::uint32_t ttl_secs) {
  auto envelope = outer::create_outer_envelope(util::ByteView(routing_id.data(), routing_id.size()), std::nullopt,
                                               ttl_secs, util::Bytes(blob.begin(), blob.end()));
  if (!envelope) return tl::unexpected(ContextError::transport("cannot wrap blob: " + envelope.error().message()));
  auto bytes = envelope->to_bytes();
  if (!bytes) return tl::unexpected(ContextError::transport("cannot encode blob: " + bytes.error().message()));
  return send_envelope(routing_id, *bytes);
}

lifecycle::Result<void> RoadTransport::store(const RoutingId& routing_id, util::Bytes blob, std::uint32_t ttl_secs) {
  return send_blob(routing_id, blob, std::min(ttl_secs, ROAD_INVITATION_TTL_CAP));
}

lifecycle::Result<void> RoadTransport::put_key_package(std::string_view identity, util::ByteView key_package) {
  if (kind() != Kind::Relay) return tl::unexpected(ContextError::transport("publish_key_package not supported"));
  return send_blob(protocol::crypto::envelope_seal::derive_key_package_routing_id(identity), key_package,
                   ROAD_KEY_PACKAGE_TTL_SECS);
}

asio::awaitable<messaging::Result<void>> RoadTransport::publish_key_package(std::string_view identity,
                                                                            util::ByteView key_package) {
  co_return put_key_package(identity, key_package);
}

std::vector<util::Bytes> RoadTransport::fetch(const RoutingId& routing_id) {
  std::vector<util::Bytes> out;
  auto adapter = relay();
  if (!adapter) return out;
  auto found = adapter->query(routing_id, std::nullopt);
  if (!found) {
    log::warn(ROAD_TARGET, "querying the relay failed", {{"error", found.error().to_string()}});
    return out;
  }
  for (auto& e : *found) out.push_back(std::move(e.encrypted_blob));
  return out;
}

lifecycle::Result<void> RoadTransport::deliver(const std::string& context_id, const lifecycle::ContextBlob& blob,
                                               std::uint32_t) {
  // Every member reads the context's routing id; a key distribution opens
  // only for the member it is sealed to.
  return send_envelope(protocol::context::context_routing_id(context_id), blob.bytes);
}

// ---------------------------------------------------------------- messaging per owner

OwnerMessaging::OwnerMessaging(ProviderFor providers, std::shared_ptr<messaging::ContextTransportProvider> transport,
                               messaging::KeyResolver resolver, std::shared_ptr<messaging::DeliverySink> sink,
                               messaging::MessagingHandlers::ReleaseHook release)
    : providers_(std::move(providers)),
      transport_(std::move(transport)),
      resolver_(std::move(resolver)),
      sink_(std::move(sink)),
      release_(std::move(release)) {}

std::shared_ptr<messaging::MessagingHandlers> OwnerMessaging::handlers_for(const std::string& owner) {
  std::lock_guard lock(mu_);
  if (auto it = by_owner_.find(owner); it != by_owner_.end()) return it->second;
  auto provider = providers_(owner);
  if (!provider) return nullptr;
  messaging::Services services;
  services.mls = std::move(provider);
  services.transport = transport_;
  services.key_resolver = resolver_;
  services.sink = sink_;
  auto handlers = std::make_shared<messaging::MessagingHandlers>(std::move(services));
  if (release_) handlers->set_release_hook(release_);
  by_owner_.emplace(owner, handlers);
  return handlers;
}

asio::awaitable<qor::runtime::actor::HandlerOutcome> OwnerMessaging::messaging(
    qor::runtime::actor::PerContextState& s, const qor::runtime::actor::ActorDeps& deps,
    qor::runtime::actor::MessagingCommand c) {
  auto handlers = handlers_for(s.owner_did);
  if (!handlers) {
    auto e = ContextError::crypto("no MLS provider for the context's owner " + s.owner_did);
    if (c.refuse) c.refuse(e);
    co_return qor::runtime::actor::HandlerOutcome{std::move(e), false};
  }
  auto serving = handlers->messaging(s, deps, std::move(c));
  auto outcome = co_await std::move(serving);
  if (!lifecycle_ || !lifecycle_->group_moved(s)) co_return outcome;
  auto applying = lifecycle_->apply_group_change(s, deps);
  auto applied = co_await std::move(applying);
  if (!applied) {
    log::warn(ROAD_TARGET, "the context's members could not follow its group",
              {{"context_id", s.context_id}, {"error", applied.error().to_string()}});
    co_return outcome;
  }
  if (applied->changed()) outcome.state_changed = true;
  if (applied->added.empty() || applied->self_removed || !seed_for_) co_return outcome;
  auto seed = seed_for_(s.owner_did);
  if (!seed) co_return outcome;
  auto [tx, rx] = qor::runtime::actor::make_reply<messaging::Result<void>>();
  auto announcement = messaging::make_command(
      s.context_id, messaging::command::SendPseudonymAnnouncement{s.owner_did, std::move(*seed),
                                                                  did::SigningKeyId::Active, std::move(tx)});
  auto announcing = handlers->messaging(s, deps, std::move(announcement));
  auto announced = co_await std::move(announcing);
  if (announced.state_changed) outcome.state_changed = true;
  co_return outcome;
}

void OwnerMessaging::follow_group_changes(std::shared_ptr<lifecycle::LifecycleHandlers> lifecycle, SeedFor seed_for) {
  lifecycle_ = std::move(lifecycle);
  seed_for_ = std::move(seed_for);
}

// ---------------------------------------------------------------- inbound pump

InboundPump::InboundPump(std::shared_ptr<RoadTransport> transport, Deliver deliver)
    : transport_(std::move(transport)), deliver_(std::move(deliver)) {
  thread_ = std::thread([this] { run(); });
}

InboundPump::~InboundPump() { stop(); }

void InboundPump::stop() {
  stopping_ = true;
  changed_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void InboundPump::watch(const std::string& context_id, std::vector<RoutingId> routing_ids, std::uint64_t since) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < routing_ids.size(); ++i) {
    receiving_.erase(context_id);
    auto [it, added] = wanted_.try_emplace(routing_ids[i], Wanted{context_id, since, i == 0});
    if (!added) it->second = Wanted{context_id, std::min(it->second.since, since), i == 0};
  }
}

bool InboundPump::wait_receiving(const std::string& context_id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return stopping_ || receiving_.contains(context_id); }) &&
         receiving_.contains(context_id);
}

void InboundPump::forget(const std::string& context_id) {
  std::lock_guard lock(mu_);
  receiving_.erase(context_id);
  for (auto it = wanted_.begin(); it != wanted_.end();) {
    if (it->second.context_id == context_id)
      it = wanted_.erase(it);
    else
      ++it;
  }
}

void InboundPump::run() {
  using Kind = RoadTransport::Kind;
  std::shared_ptr<transport::TransportAdapter> on;
  Kind on_kind = Kind::NotConfigured;
  struct Stream {
    std::unique_ptr<transport::TransportEventStream> events;
    bool first = false;
    std::string context_id;
  };
  std::map<RoutingId, Stream> streams;
  std::set<std::string> backfilled;  // contexts whose own routing id was drained of what it held
  std::set<RoutingId> local_subscribed;
  while (!stopping_) {
    const auto kind = transport_->kind();
    auto adapter = transport_->relay();
    if (kind != on_kind || adapter != on) {
      streams.clear();
      backfilled.clear();
      local_subscribed.clear();
      on = adapter;
      on_kind = kind;
    }
    std::map<RoutingId, Wanted> wanted;
    {
      std::lock_guard lock(mu_);
      wanted = wanted_;
    }
    bool busy = false;
    auto hand = [&](const RoutingId& rid, util::Bytes bytes) {
      auto it = wanted.find(rid);
      if (it == wanted.end()) return;
      ++handed_;
      busy = true;
      deliver_(it->second.context_id, std::move(bytes));
    };
    if (on_kind == Kind::Relay && on) {
      // Subscribe: a context's own routing id first; the others once what
      // it held was handed on.
      for (int pass = 0; pass < 2 && !stopping_; ++pass) {
        for (const auto& [rid, want] : wanted) {
          if (stopping_) break;
          if (want.first != (pass == 0) || streams.contains(rid)) continue;
          if (pass == 1 && !backfilled.contains(want.context_id)) continue;
          auto sub = on->subscribe(rid, want.since);
          if (!sub) {
            log::warn(ROAD_TARGET, "subscribing a context's routing id failed",
                      {{"context_id", want.context_id}, {"error", sub.error().to_string()}});
            continue;
          }
          streams.emplace(rid, Stream{std::move(*sub), want.first, want.context_id});
          // A stream that ends is subscribed again from about now.
          std::lock_guard lock(mu_);
          if (auto w = wanted_.find(rid); w != wanted_.end()) w->second.since = resubscribe_since();
        }
      }
      for (auto it = streams.begin(); it != streams.end();) {
        if (!wanted.contains(it->first)) {
          (void)on->unsubscribe(it->first);
          it = streams.erase(it);
        } else {
          ++it;
        }
      }
      // Drain: the contexts' own routing ids first.
      for (int pass = 0; pass < 2 && !stopping_; ++pass) {
        for (auto it = streams.begin(); it != streams.end() && !stopping_;) {
          if (it->second.first != (pass == 0)) {
            ++it;
            continue;
          }
          for (int i = 0; i < 256; ++i) {
            auto e = it->second.events->next(std::chrono::milliseconds(pass == 0 ? 2 : 1));
            if (!e) break;
            if (std::holds_alternative<transport::TransportEvent::BackfillComplete>(e->value)) {
              if (it->second.first) backfilled.insert(it->second.context_id);
              continue;
            }
            auto* env = std::get_if<transport::TransportEvent::Envelope>(&e->value);
            if (!env) continue;
            auto bytes = env->envelope.to_bytes();
            if (bytes) hand(it->first, std::move(*bytes));
          }
          if (it->second.events->ended())
            it = streams.erase(it);  // subscribed again on the next round
          else
            ++it;
        }
      }
      // A context receives once all its routing ids are subscribed and its
      // own was drained of what it held.
      std::set<std::string> now_receiving;
      for (const auto& [rid, want] : wanted) now_receiving.insert(want.context_id);
      for (const auto& [rid, want] : wanted)
        if (!streams.contains(rid) || !backfilled.contains(want.context_id)) now_receiving.erase(want.context_id);
      {
        std::lock_guard lock(mu_);
        receiving_ = std::move(now_receiving);
      }
      changed_.notify_all();
    } else if (on_kind == Kind::Local) {
      const auto endpoint = transport_->local_endpoint();
      for (const auto& [rid, want] : wanted) {
        if (local_subscribed.insert(rid).second) process_local_hub()->subscribe(endpoint, rid);
      }
      for (auto& r : process_local_hub()->take(endpoint)) hand(r.routing_id, std::move(r.blob));
    }
    if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace qor::ffi::context_runtime
