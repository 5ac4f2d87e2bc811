#include "ffi/context_runtime/road.h"

#include <chrono>
#include <deque>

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

namespace {

std::uint64_t pump_now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool is_queue_overflow(const transport::TransportEvent& e) {
  const auto* err = std::get_if<transport::TransportEvent::Error>(&e.value);
  return err && err->error.kind == transport::TransportError::Kind::SubscriptionFailed &&
         err->error.text.find("delivery queue full") != std::string::npos;
}

}  // namespace

struct InboundPump::Core {
  Core(std::shared_ptr<RoadTransport> t, Deliver d) : transport(std::move(t)), deliver(std::move(d)) {}
  void run();

  std::shared_ptr<RoadTransport> transport;
  Deliver deliver;
  std::mutex mu;
  std::condition_variable changed;
  std::set<std::string> receiving;  // contexts whose routing ids are all subscribed
  struct Wanted {
    std::string context_id;
    std::uint64_t since = 0;
    bool first = false;  // the context's own routing id
  };
  std::map<RoutingId, Wanted> wanted;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> handed{0};
  std::atomic<std::uint64_t> refetches{0};
};

InboundPump::InboundPump(std::shared_ptr<RoadTransport> transport, Deliver deliver)
    : core_(std::make_shared<Core>(std::move(transport), std::move(deliver))) {
  // The thread holds the core, so it never runs on a freed pump.
  thread_ = std::thread([core = core_] { core->run(); });
}

InboundPump::~InboundPump() { stop(); }

void InboundPump::stop() {
  core_->stopping = true;
  core_->changed.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // stopped from inside a delivery: the thread ends once it returns
  else
    thread_.join();
}

std::uint64_t InboundPump::handed() const { return core_->handed.load(); }
std::uint64_t InboundPump::refetches() const { return core_->refetches.load(); }

void InboundPump::watch(const std::string& context_id, std::vector<RoutingId> routing_ids, std::uint64_t since) {
  std::lock_guard lock(core_->mu);
  for (std::size_t i = 0; i < routing_ids.size(); ++i) {
    core_->receiving.erase(context_id);
    auto [it, added] = core_->wanted.try_emplace(routing_ids[i], Core::Wanted{context_id, since, i == 0});
    if (!added) it->second = Core::Wanted{context_id, std::min(it->second.since, since), i == 0};
  }
}

bool InboundPump::wait_receiving(const std::string& context_id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->mu);
  return core_->changed.wait_for(lock, timeout,
                                 [&] { return core_->stopping || core_->receiving.contains(context_id); }) &&
         core_->receiving.contains(context_id);
}

void InboundPump::forget(const std::string& context_id) {
  std::lock_guard lock(core_->mu);
  core_->receiving.erase(context_id);
  for (auto it = core_->wanted.begin(); it != core_->wanted.end();) {
    if (it->second.context_id == context_id)
      it = core_->wanted.erase(it);
    else
      ++it;
  }
}

void InboundPump::Core::run() {
  using Kind = RoadTransport::Kind;
  std::shared_ptr<transport::TransportAdapter> on;
  Kind on_kind = Kind::NotConfigured;
  struct Stream {
    std::unique_ptr<transport::TransportEventStream> events;
    bool first = false;
    std::string context_id;
    // The last second its delivery queue was seen empty (or it was made):
    // everything stored well before then was handed on.
    std::uint64_t drained_at = 0;
  };
  std::map<RoutingId, Stream> streams;
  std::set<std::string> backfilled;  // contexts whose own routing id was drained of what it held
  std::set<RoutingId> local_subscribed;
  // What was handed on per routing id (digests of the sealed blobs), so that
  // a refetch hands nothing twice.
  struct Seen {
    std::set<messaging::BlobDigest> digests;
    std::deque<messaging::BlobDigest> order;
  };
  std::map<RoutingId, Seen> seen;
  while (!stopping) {
    const auto kind = transport->kind();
    auto adapter = transport->relay();
    if (kind != on_kind || adapter != on) {
      streams.clear();
      backfilled.clear();
      local_subscribed.clear();
      on = adapter;
      on_kind = kind;
    }
    std::map<RoutingId, Wanted> wanted_now;
    {
      std::lock_guard lock(mu);
      wanted_now = wanted;
    }
    bool busy = false;
    auto hand = [&](const RoutingId& rid, util::Bytes bytes) {
      auto it = wanted_now.find(rid);
      if (it == wanted_now.end()) return;
      if (auto digest = messaging::sealed_blob_digest(bytes)) {
        auto& s = seen[rid];
        if (!s.digests.insert(*digest).second) return;  // handed on before an overflow's refetch
        s.order.push_back(*digest);
        if (s.order.size() > SEEN_PER_ROUTING_ID) {
          s.digests.erase(s.order.front());
          s.order.pop_front();
        }
      }
      ++handed;
      busy = true;
      deliver(it->second.context_id, std::move(bytes));
    };
    if (on_kind == Kind::Relay && on) {
      // Subscribe: a context's own routing id first; the others once what
      // it held was handed on.
      for (int pass = 0; pass < 2 && !stopping; ++pass) {
        for (const auto& [rid, want] : wanted_now) {
          if (stopping) break;
          if (want.first != (pass == 0) || streams.contains(rid)) continue;
          if (pass == 1 && !backfilled.contains(want.context_id)) continue;
          auto sub = on->subscribe(rid, want.since);
          if (!sub) {
            log::warn(ROAD_TARGET, "subscribing a context's routing id failed",
                      {{"context_id", want.context_id}, {"error", sub.error().to_string()}});
            continue;
          }
          streams.emplace(rid, Stream{std::move(*sub), want.first, want.context_id, want.since});
          // A stream that ends is subscribed again from about now.
          std::lock_guard lock(mu);
          if (auto w = wanted.find(rid); w != wanted.end()) w->second.since = resubscribe_since();
        }
      }
      for (auto it = streams.begin(); it != streams.end();) {
        if (!wanted_now.contains(it->first)) {
          (void)on->unsubscribe(it->first);
          seen.erase(it->first);
          it = streams.erase(it);
        } else {
          ++it;
        }
      }
      // Drain: the contexts' own routing ids first.
      for (int pass = 0; pass < 2 && !stopping; ++pass) {
        for (auto it = streams.begin(); it != streams.end() && !stopping;) {
          if (it->second.first != (pass == 0)) {
            ++it;
            continue;
          }
          bool overflowed = false;
          bool emptied = false;
          for (int i = 0; i < 256 && !stopping; ++i) {
            auto e = it->second.events->next(std::chrono::milliseconds(pass == 0 ? 2 : 1));
            if (!e) {
              emptied = !it->second.events->ended();
              break;
            }
            if (std::holds_alternative<transport::TransportEvent::BackfillComplete>(e->value)) {
              if (it->second.first) backfilled.insert(it->second.context_id);
              continue;
            }
            if (is_queue_overflow(*e)) {
              overflowed = true;
              break;
            }
            auto* env = std::get_if<transport::TransportEvent::Envelope>(&e->value);
            if (!env) continue;
            auto bytes = env->envelope.to_bytes();
            if (bytes) hand(it->first, std::move(*bytes));
          }
          if (emptied) it->second.drained_at = pump_now_secs();
          if (overflowed) {
            // Deliveries were dropped: subscribe again from before the queue
            // last stood empty, so the relay hands over what it stored since.
            const auto since = it->second.drained_at > REFETCH_SLACK_SECS ? it->second.drained_at - REFETCH_SLACK_SECS : 0;
            log::warn(ROAD_TARGET, "a subscription's delivery queue overflowed; fetching what it missed",
                      {{"context_id", it->second.context_id}, {"since", since}});
            (void)on->unsubscribe(it->first);
            {
              std::lock_guard lock(mu);
              if (auto w = wanted.find(it->first); w != wanted.end()) w->second.since = since;
            }
            ++refetches;
            it = streams.erase(it);
          } else if (it->second.events->ended()) {
            it = streams.erase(it);  // subscribed again on the next round
          } else {
            ++it;
          }
        }
      }
      // A context receives once all its routing ids are subscribed and its
      // own was drained of what it held.
      std::set<std::string> now_receiving;
      for (const auto& [rid, want] : wanted_now) now_receiving.insert(want.context_id);
      for (const auto& [rid, want] : wanted_now)
        if (!streams.contains(rid) || !backfilled.contains(want.context_id)) now_receiving.erase(want.context_id);
      {
        std::lock_guard lock(mu);
        receiving = std::move(now_receiving);
      }
      changed.notify_all();
    } else if (on_kind == Kind::Local) {
      const auto endpoint = transport->local_endpoint();
      for (const auto& [rid, want] : wanted_now) {
        if (local_subscribed.insert(rid).second) process_local_hub()->subscribe(endpoint, rid);
      }
      for (auto& r : process_local_hub()->take(endpoint)) {
        if (stopping) break;
        hand(r.routing_id, std::move(r.blob));
      }
    }
    if (!busy && !stopping) {
      std::unique_lock lock(mu);
      changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return stopping.load(); });
    }
  }
}

}  // namespace qor::ffi::context_runtime
