#include "ffi/context_runtime/instance_runtime.h"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bytes/hex.h"
#include "common/log.h"
#include "ffi/context_runtime/key_package_source.h"
#include "ffi/context_runtime/road.h"
#include "mls/credential/binding.h"
#include "platform/storage.h"
#include "primitives/primitives.h"
#include "protocol/context/context_id.h"
#include "protocol/crypto/envelope_seal.h"
#include "runtime/context/handle.h"
#include "runtime/context/persistence/merkle_provider.h"
#include "runtime/crypto/mls/context_key.h"
#include "runtime/crypto/mls/storage_adapter.h"
#include "runtime/executor/asio.h"
#include "runtime/lifecycle/restore.h"
#include "runtime/messaging/messaging.h"
#include "runtime/store/context_persistence.h"
#include "runtime/store/event_log_persistence.h"
#include "runtime/store/repository.h"
#include "transport/client/traits.h"

namespace qor::ffi::context_runtime {
namespace {

namespace asio = boost::asio;
using protocol::context::ContextError;

constexpr std::string_view TARGET = "qor_ffi_context_runtime::instance_runtime";

// 64 lower-case hex digits: the only context id that may name stored state.
bool is_context_id_text(std::string_view id) {
  if (id.size() != 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Subscriptions of a context that already received start from the second
// before now (the relay's clock counts whole seconds).
std::uint64_t now_secs_for_watch(const clock::Clock& clock) {
  const auto now = clock.now_secs();
  return now > 0 ? now - 1 : 0;
}

// Signs member bindings for exactly one local identity: a provider made for
// one DID never signs for another.
class IdentityBindingSigner final : public mls::credential::MemberBindingSigner {
 public:
  IdentityBindingSigner(std::string did, std::shared_ptr<KeySource> keys) : did_(std::move(did)), keys_(std::move(keys)) {}
  tl::expected<util::Bytes, std::string> sign_binding(std::string_view did, did::SigningKeyId key_id,
                                                      util::ByteView preimage) const override {
    if (did != did_) return tl::unexpected("refusing to sign a member binding for " + std::string(did) + " as " + did_);
    return keys_->sign(did_, key_id, preimage);
  }

 private:
  std::string did_;
  std::shared_ptr<KeySource> keys_;
};

// Every member's binding is checked against the key its DID resolves to; an
// unresolvable DID is refused.
class ResolvingMemberKeys final : public mls::credential::MemberKeyResolver {
 public:
  explicit ResolvingMemberKeys(std::shared_ptr<KeySource> keys) : keys_(std::move(keys)) {}
  tl::expected<did::PublicKey, std::string> resolve(std::string_view did, did::SigningKeyId key_id) const override {
    return keys_->resolve_key(std::string(did), key_id);
  }

 private:
  std::shared_ptr<KeySource> keys_;
};

template <class T>
tl::expected<T, std::string> block(qor::runtime::executor::Runtime& rt, asio::awaitable<T> task) {
  auto r = qor::runtime::executor::block_on(rt, std::move(task));
  if (!r) {
    return tl::unexpected(std::string(r.error() == qor::runtime::executor::BlockOnError::OnWorker
                                          ? "refused on a runtime worker thread"
                                          : "the runtime is shut down"));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

// The crypto state of a context lives in the provider of the identity that
// runs it; the snapshot asks whichever provider holds the group.
class InstanceRuntime::Exporter final : public qor::runtime::context::persistence::MlsStateExporter {
 public:
  explicit Exporter(std::weak_ptr<InstanceRuntime> owner) : owner_(std::move(owner)) {}
  tl::expected<util::SecretBytes, ContextError> export_crypto_state(const std::array<std::uint8_t, 32>& id) override {
    auto owner = owner_.lock();
    if (!owner) return tl::unexpected(ContextError::not_initialized("instance runtime is gone"));
    std::vector<std::shared_ptr<MlsProvider>> providers;
    {
      std::lock_guard lock(owner->providers_mu_);
      for (const auto& [did, p] : owner->providers_) providers.push_back(p);
    }
    for (const auto& p : providers) {
      if (p->has_group(id)) return p->export_crypto_state(id);
    }
    return tl::unexpected(ContextError::crypto("no MLS group held for context " + qor::runtime::crypto::mls::context_key(id)));
  }

 private:
  std::weak_ptr<InstanceRuntime> owner_;
};

tl::expected<KeySource::CustodyKey, std::string> KeySource::custody_key(const std::string& did) const {
  return tl::unexpected("no key custody is reachable for " + did);
}

tl::expected<util::SecretBytes, std::string> KeySource::signing_seed(const std::string& did) const {
  return tl::unexpected("the signing key of " + did + " cannot leave its custody");
}

InstanceRuntime::InstanceRuntime(InstanceRuntimeOptions options) : options_(std::move(options)) {}

InstanceRuntime::~InstanceRuntime() {
  if (pump_) pump_->stop();
  if (key_package_stores_) key_package_stores_->shutdown_all();
}

tl::expected<std::shared_ptr<InstanceRuntime>, std::string> InstanceRuntime::create(InstanceRuntimeOptions options) {
  if (!options.runtime) return tl::unexpected(std::string("instance runtime needs a runtime"));
  // The key source comes first: the providers below resolve every key through it.
  if (!options.keys) return tl::unexpected(std::string("instance runtime needs a key source"));
  if (!options.storage) {
    return tl::unexpected(std::string(
        "storage-before-supervisor precondition failed: no storage provider set on the bridge instance — the runtime "
        "never defaults storage"));
  }
  if (!options.clock) options.clock = clock::system_clock();
  std::shared_ptr<InstanceRuntime> self(new InstanceRuntime(std::move(options)));
  self->keys_ = self->options_.keys;
  self->persistence_ = self->options_.persistence;
  if (!self->persistence_) {
    auto repository = std::make_shared<const qor::runtime::store::ProtocolRepository>(self->options_.storage);
    self->persistence_ = std::make_shared<qor::runtime::store::ProtocolRepositoryContextBridge>(repository);
  }
  {
    auto repository = std::make_shared<const qor::runtime::store::ProtocolRepository>(self->options_.storage);
    self->event_log_ = std::make_shared<qor::runtime::context::persistence::MerkleEventLogProvider>(
        std::make_shared<qor::runtime::store::ProtocolRepositoryEventLogBridge>(repository),
        std::const_pointer_cast<clock::Clock>(self->options_.clock));
  }
  self->road_ = std::make_shared<RoadTransport>(*self->options_.runtime);
  qor::runtime::actor::FamilySlots slots;
  if (self->options_.families) slots = self->options_.families(self);
  self->handlers_ = std::make_shared<qor::runtime::actor::CompositeHandlers>(std::move(slots));

  sup::SupervisorConfig config;
  config.runtime = self->options_.runtime;
  config.clock = std::const_pointer_cast<clock::Clock>(self->options_.clock);
  config.persistence = self->persistence_;
  config.mls = std::make_shared<Exporter>(self);
  config.owners = std::make_shared<sup::StorageContextOwners>(self->options_.storage);
  config.handlers = self->handlers_;
  config.restorer = std::make_shared<qor::runtime::lifecycle::SnapshotRestorer>(
      *self->options_.runtime, self->identities_, self->event_log_, self->options_.clock, self->rights_);
  self->supervisor_ = sup::Supervisor::create(std::move(config));

  qor::runtime::lifecycle::LifecycleConfig lc;
  lc.supervisor = self->supervisor_;
  lc.identities = self->identities_;
  lc.event_log = self->event_log_;
  lc.persistence = self->persistence_;
  lc.resolver = std::make_shared<ResolvingMemberKeys>(self->keys_);
  lc.invitations = self->road_;
  lc.clock = self->options_.clock;
  lc.rights = self->rights_;
  self->lifecycle_ = std::make_unique<qor::runtime::lifecycle::Lifecycle>(std::move(lc));

  // One key-package store per identity, watched under the supervisor's
  // crash budget, over the instance's storage and its identities' MLS backends.
  namespace kp = qor::runtime::key_packages;
  std::weak_ptr<sup::Supervisor> weak_sup = self->supervisor_;
  std::weak_ptr<InstanceRuntime> weak_self = self;
  kp::KeyPackageStoresConfig kc;
  kc.runtime = self->options_.runtime;
  kc.crashes.is_poisoned = [weak_sup](std::string_view key) {
    auto s = weak_sup.lock();
    return s && s->is_context_poisoned(key);
  };
  kc.crashes.record_crash = [weak_sup](std::string_view key, std::string_view subject) {
    auto s = weak_sup.lock();
    return s ? s->record_crash(key, kp::ACTOR_KIND, subject) : std::pair<std::size_t, bool>{0, false};
  };
  kc.holds_identity = [keys = self->keys_](std::string_view did) { return keys->holds(std::string(did)); };
  kc.providers.backend_for = [weak_self](std::string_view did) -> std::shared_ptr<qor::runtime::crypto::mls::backend::MlsBackend> {
    auto owner = weak_self.lock();
    if (!owner) return nullptr;
    auto p = owner->mls_provider(std::string(did));
    return p ? (*p)->mls_backend() : nullptr;
  };
  kc.providers.wrapping_key = [weak_self](std::string_view did) -> std::optional<kp::WrappingKey> {
    auto owner = weak_self.lock();
    if (!owner) return std::nullopt;
    auto p = owner->mls_provider(std::string(did));
    if (!p) return std::nullopt;
    return (*p)->wrapping_public_key();
  };
  kc.providers.transport = std::make_shared<RoadKeyPackagePublisher>(self->road_);
  kc.providers.clock = self->options_.clock;
  kc.providers.storage =
      std::make_shared<qor::runtime::crypto::mls::storage_adapter::SpawnBlockingStorageAdapter>(self->options_.storage);
  self->key_package_stores_ = kp::KeyPackageStores::create(std::move(kc));
  std::weak_ptr<InstanceRuntime> weak = self;
  self->pump_ = std::make_unique<InboundPump>(self->road_, [weak](const std::string& context_id, util::Bytes blob) {
    if (auto owner = weak.lock()) owner->deliver_inbound(context_id, std::move(blob));
  });
  return self;
}

tl::expected<void, std::string> InstanceRuntime::register_local_did(const std::string& did) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  auto s = supervisor_;
  auto task = [](std::shared_ptr<sup::Supervisor> s, std::string did) -> asio::awaitable<void> {
    auto registering = s->register_local_did(did::DID(std::move(did)));
    co_await std::move(registering);
  };
  auto r = block(*options_.runtime, task(s, did));
  if (!r) return r;
  if (auto added = add_identity(did); !added) {
    log::warn(TARGET, "identity cannot run the context lifecycle", {{"did", did}, {"error", added.error()}});
  }
  return {};
}

tl::expected<std::shared_ptr<MlsProvider>, std::string> InstanceRuntime::mls_provider(const std::string& did) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  std::lock_guard lock(providers_mu_);
  if (auto it = providers_.find(did); it != providers_.end()) return it->second;
  mls::group::MemberKeys member_keys{std::make_shared<IdentityBindingSigner>(did, keys_),
                                     std::make_shared<ResolvingMemberKeys>(keys_)};
  auto provider = MlsProvider::create(did, options_.clock, std::move(member_keys));
  provider->set_membership_authoriser(rights_);
  // A key package serves one join, also across restarts.
  provider->mls_backend()->set_consumed_init_key_store(
      std::make_shared<qor::runtime::crypto::mls::storage_adapter::SpawnBlockingStorageAdapter>(options_.storage));
  providers_.emplace(did, provider);
  return provider;
}

std::vector<std::string> InstanceRuntime::mls_provider_dids() const {
  std::lock_guard lock(providers_mu_);
  std::vector<std::string> out;
  for (const auto& [did, p] : providers_) out.push_back(did);
  return out;
}

protocol::context::governance::KeyResolver InstanceRuntime::key_resolver() const {
  return [keys = keys_](const did::DID& did, did::SigningKeyId key) -> std::optional<did::PublicKey> {
    auto r = keys->resolve_key(std::string(did.as_str()), key);
    if (!r) return std::nullopt;
    return *r;
  };
}

tl::expected<void, std::string> InstanceRuntime::deliver(const std::string& context_id, const std::string& sender_did,
                                                         util::Bytes payload, double timestamp) const {
  if (!options_.deliver) return tl::unexpected(std::string("no delivery sink installed"));
  auto r = options_.deliver(context_id, sender_did, std::move(payload), timestamp);
  if (r) {
    std::lock_guard lock(delivered_mu_);
    ++delivered_[context_id];
  }
  return r;
}

TransportChoice InstanceRuntime::transport() const {
  std::shared_lock lock(transport_mu_);
  return transport_;
}

void InstanceRuntime::set_transport(TransportChoice choice) {
  std::unique_lock lock(transport_mu_);
  transport_ = std::move(choice);
}

tl::expected<void, std::string> InstanceRuntime::flush_all_contexts() {
  auto r = supervisor_->flush_all_contexts_blocking();
  if (!r) return tl::unexpected(r.error().to_string());
  return {};
}

void InstanceRuntime::shutdown_all_contexts() {
  auto task = [](std::shared_ptr<sup::Supervisor> s) -> asio::awaitable<void> {
    auto stopping = s->shutdown();
    co_await std::move(stopping);
  };
  if (auto r = block(*options_.runtime, task(supervisor_)); !r) {
    log::warn(TARGET, "shutting the contexts down failed", {{"error", r.error()}});
  }
}

tl::expected<void, std::string> InstanceRuntime::restore_all_contexts() {
  auto task = [](qor::runtime::lifecycle::Lifecycle* l)
      -> asio::awaitable<qor::runtime::lifecycle::Result<qor::runtime::lifecycle::Lifecycle::RestoreReport>> {
    auto restoring = l->restore_all();
    co_return co_await std::move(restoring);
  };
  auto r = block(*options_.runtime, task(lifecycle_.get()));
  if (!r) return tl::unexpected(r.error());
  if (!*r) return tl::unexpected("restoring contexts failed: " + r->error().to_string());
  for (const auto& id : (*r)->restored) watch(id, now_secs_for_watch(*options_.clock));
  std::vector<std::string> failed;
  for (const auto& [id, error] : (*r)->failed) {
    // Contexts that are closed or gone stay where they are; only a context
    // that should run and cannot is a failure.
    auto loaded = persistence_->load_context(id);
    if (loaded && *loaded && (*loaded)->state != protocol::context::ContextState::Active) continue;
    log::warn(TARGET, "restoring a context failed", {{"context_id", id}, {"error", error.to_string()}});
    failed.push_back(id);
  }
  if (!failed.empty()) {
    std::string names;
    for (const auto& f : failed) names += (names.empty() ? "" : ", ") + f;
    return tl::unexpected("contexts not restored: " + names);
  }
  return {};
}

// ---------------------------------------------------------------- main road

void InstanceRuntime::set_relay_adapter(std::shared_ptr<transport::TransportAdapter> adapter) {
  if (adapter)
    road_->set_relay(std::move(adapter));
  else if (transport().kind == TransportChoice::Kind::Local)
    road_->set_local();
  else
    road_->clear();
}

std::shared_ptr<transport::TransportAdapter> InstanceRuntime::relay_adapter() const { return road_->relay(); }

std::uint64_t InstanceRuntime::inbound_handed() const { return pump_ ? pump_->handed() : 0; }

tl::expected<void, std::string> InstanceRuntime::add_identity(const std::string& did) {
  if (identities_->find(did)) return {};
  auto mls = mls_provider(did);
  if (!mls) return tl::unexpected(mls.error());
  auto key = keys_->custody_key(did);
  if (!key) return tl::unexpected(key.error());
  identities_->add(qor::runtime::lifecycle::LocalIdentity{
      did, *mls, key->custody, key->handle,
      std::make_shared<StoreKeyPackageSource>(*options_.runtime, key_package_stores_)});
  return {};
}

tl::expected<qor::runtime::lifecycle::RoutingPseudonym, std::string> InstanceRuntime::pseudonym_for(
    const std::string& did, const std::string& context_id) {
  auto key = keys_->custody_key(did);
  if (!key) return tl::unexpected(key.error());
  auto derived = key->custody->derive_pseudonym(
      key->handle, util::ByteView(reinterpret_cast<const std::uint8_t*>(context_id.data()), context_id.size()));
  if (!derived) return tl::unexpected("pseudonym derivation failed: " + derived.error().to_string());
  qor::runtime::lifecycle::RoutingPseudonym p{};
  if (derived->public_key.size() != p.size()) return tl::unexpected(std::string("pseudonym public key must be 32 bytes"));
  std::copy(derived->public_key.begin(), derived->public_key.end(), p.begin());
  return p;
}

namespace {

template <class T>
asio::awaitable<qor::runtime::lifecycle::Result<T>> ask_context(std::shared_ptr<sup::Supervisor> s, std::string id,
                                                                qor::runtime::actor::ContextCommand cmd,
                                                                qor::runtime::actor::ReplyReceiver<
                                                                    qor::runtime::lifecycle::Result<T>> rx) {
  auto sending = s->dispatch(id, std::move(cmd), "binding");
  auto sent = co_await std::move(sending);
  if (!sent) co_return tl::unexpected(sent.error());
  auto answer = co_await rx.receive();
  if (!answer) co_return tl::unexpected(ContextError::invalid_state("the context's actor closed the reply channel"));
  co_return std::move(*answer);
}

std::string road_error(const ContextError& e) { return e.to_string(); }

}  // namespace

void InstanceRuntime::announce(const std::string& context_id, const std::string& did) {
  auto seed = keys_->signing_seed(did);
  if (!seed) {
    log::warn(TARGET, "pseudonym not announced: no signing key", {{"context_id", context_id}, {"error", seed.error()}});
    return;
  }
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::lifecycle::Result<void>>();
  qor::runtime::actor::ContextCommand cmd = qor::runtime::messaging::make_command(
      context_id, qor::runtime::messaging::command::SendPseudonymAnnouncement{did, std::move(*seed),
                                                                               did::SigningKeyId::Active, std::move(tx)});
  auto r = block(*options_.runtime, ask_context<void>(supervisor_, context_id, std::move(cmd), std::move(rx)));
  if (!r || !*r)
    log::warn(TARGET, "announcing a pseudonym failed",
              {{"context_id", context_id}, {"error", !r ? r.error() : r->error().to_string()}});
}

void InstanceRuntime::watch(const std::string& context_id, std::uint64_t since) {
  std::vector<RoutingId> ids{protocol::context::context_routing_id(context_id)};
  if (auto loaded = persistence_->load_context(context_id); loaded && *loaded) {
    if (const auto* p = std::get_if<qor::runtime::context::state::routing::Pseudonymous>(&(*loaded)->routing))
      ids.push_back(p->local_pseudonym);
  }
  if (options_.opened) {
    auto owner = sup::StorageContextOwners(options_.storage).owner_of(context_id);
    auto described = describe(context_id);
    if (owner && *owner && described)
      options_.opened(context_id, **owner, described->creator_did, described->params);
    else
      log::warn(TARGET, "a context's owner or parameters cannot be read", {{"context_id", context_id}});
  }
  pump_->watch(context_id, std::move(ids), since);
  // A context is receiving when the call that opened it returns: what a
  // peer sends from then on is not raced by our subscriptions.
  if (road_->kind() == RoadTransport::Kind::Relay && !pump_->wait_receiving(context_id, std::chrono::seconds(10)))
    log::warn(TARGET, "the context's routing ids are not subscribed yet", {{"context_id", context_id}});
}

void InstanceRuntime::deliver_inbound(const std::string& context_id, util::Bytes blob) {
  namespace m = qor::runtime::messaging;
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::lifecycle::Result<m::DeliverOutcome>>();
  qor::runtime::actor::ContextCommand cmd =
      m::make_command(context_id, m::command::DeliverIncoming{std::move(blob), std::move(tx)});
  auto r = block(*options_.runtime, ask_context<m::DeliverOutcome>(supervisor_, context_id, std::move(cmd), std::move(rx)));
  // Blobs that are not for us (our own commits, keys sealed to another
  // member, what came before we joined) do not open; that is expected.
  if (!r || !*r)
    log::debug(TARGET, "an inbound blob was not taken",
               {{"context_id", context_id}, {"error", !r ? r.error() : r->error().to_string()}});
}

tl::expected<InstanceRuntime::Opened, std::string> InstanceRuntime::create_context(
    const std::string& creator_did, protocol::context::params::ContextParams params) {
  if (!keys_->holds(creator_did)) return tl::unexpected("identity " + creator_did + " is not held by this instance");
  if (auto added = add_identity(creator_did); !added) return tl::unexpected(added.error());
  qor::runtime::lifecycle::CreateRequest req;
  req.creator_did = creator_did;
  req.context_id = util::hex_encode(primitives::random_bytes(32));
  const bool encrypted = params.mode == protocol::context::params::ContextMode::Encrypted;
  if (encrypted) {
    auto p = pseudonym_for(creator_did, *req.context_id);
    if (!p) return tl::unexpected(p.error());
    req.local_pseudonym = *p;
  }
  req.params = params;
  auto task = [](qor::runtime::lifecycle::Lifecycle* l, qor::runtime::lifecycle::CreateRequest req)
      -> asio::awaitable<qor::runtime::lifecycle::Result<qor::runtime::actor::ContextHandle>> {
    auto creating = l->create_context(std::move(req));
    co_return co_await std::move(creating);
  };
  auto r = block(*options_.runtime, task(lifecycle_.get(), std::move(req)));
  if (!r) return tl::unexpected(r.error());
  if (!*r) return tl::unexpected(road_error(r->error()));
  const std::string id = (*r)->context_id();
  watch(id, now_secs_for_watch(*options_.clock));
  if (encrypted) announce(id, creator_did);
  return Opened{id, creator_did, std::move(params)};
}

tl::expected<qor::runtime::lifecycle::KeyPackageOffer, std::string> InstanceRuntime::reserve_key_package(
    const std::string& did) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  if (auto added = add_identity(did); !added) return tl::unexpected(added.error());
  auto identity = identities_->find(did);
  auto offer = identity->key_packages->reserve(did);
  if (!offer) return tl::unexpected(road_error(offer.error()));
  if (road_->kind() == RoadTransport::Kind::Relay) {
    if (auto published = road_->put_key_package(did, util::ByteView(offer->key_package)); !published)
      log::warn(TARGET, "a reserved key package could not be published; hand it over directly",
                {{"did", did}, {"error", published.error().to_string()}});
  }
  return std::move(*offer);
}

tl::expected<std::vector<util::Bytes>, std::string> InstanceRuntime::fetch_key_packages(const std::string& did) {
  if (road_->kind() != RoadTransport::Kind::Relay)
    return tl::unexpected(std::string(qor::runtime::messaging::NOT_CONFIGURED_SEND));
  return road_->fetch(protocol::crypto::envelope_seal::derive_key_package_routing_id(did));
}

tl::expected<qor::runtime::lifecycle::InviteOutcome, std::string> InstanceRuntime::invite_member(
    const std::string& context_id, const std::string& inviter_did, const std::string& invitee_did,
    util::Bytes key_package, std::vector<std::string> relay_urls) {
  if (!keys_->holds(inviter_did)) return tl::unexpected("identity " + inviter_did + " is not held by this instance");
  qor::runtime::lifecycle::InviteRequest req{context_id, inviter_did, invitee_did, std::move(key_package),
                                             std::move(relay_urls)};
  auto task = [](qor::runtime::lifecycle::Lifecycle* l, qor::runtime::lifecycle::InviteRequest req)
      -> asio::awaitable<qor::runtime::lifecycle::Result<qor::runtime::lifecycle::InviteOutcome>> {
    auto inviting = l->invite_member(std::move(req));
    co_return co_await std::move(inviting);
  };
  auto r = block(*options_.runtime, task(lifecycle_.get(), std::move(req)));
  if (!r) return tl::unexpected(r.error());
  if (!*r) return tl::unexpected(road_error(r->error()));
  // The new member cannot read what was announced before it joined.
  announce(context_id, inviter_did);
  return std::move(**r);
}

tl::expected<std::vector<qor::runtime::lifecycle::SealedInvitation>, std::string> InstanceRuntime::fetch_invitations(
    const std::string& did) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  if (road_->kind() != RoadTransport::Kind::Relay)
    return tl::unexpected(std::string(qor::runtime::messaging::NOT_CONFIGURED_SEND));
  std::vector<qor::runtime::lifecycle::SealedInvitation> out;
  for (const auto& blob : road_->fetch(protocol::crypto::envelope_seal::derive_invitation_routing_id(did))) {
    auto s = qor::runtime::lifecycle::SealedInvitation::from_wire_bytes(blob);
    if (!s) {
      log::debug(TARGET, "a blob at the invitation address is not a sealed invitation", {{"error", s.error()}});
      continue;
    }
    out.push_back(std::move(*s));
  }
  return out;
}

tl::expected<InstanceRuntime::Opened, std::string> InstanceRuntime::join_from_welcome(
    const std::string& did, qor::runtime::lifecycle::SealedInvitation invitation, const std::string& reservation_id) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  if (auto added = add_identity(did); !added) return tl::unexpected(added.error());
  if (!is_context_id_text(invitation.context_id))
    return tl::unexpected(std::string("invalid context id in the invitation: must be 64 lower-case hex digits"));
  auto p = pseudonym_for(did, invitation.context_id);
  if (!p) return tl::unexpected(p.error());
  const std::string creator = invitation.creator_did;
  qor::runtime::lifecycle::JoinRequest req{did, std::move(invitation), reservation_id, *p};
  auto task = [](qor::runtime::lifecycle::Lifecycle* l, qor::runtime::lifecycle::JoinRequest req)
      -> asio::awaitable<qor::runtime::lifecycle::Result<qor::runtime::actor::ContextHandle>> {
    auto joining = l->join_from_welcome(std::move(req));
    co_return co_await std::move(joining);
  };
  auto r = block(*options_.runtime, task(lifecycle_.get(), std::move(req)));
  if (!r) return tl::unexpected(r.error());
  if (!*r) return tl::unexpected(road_error(r->error()));
  const std::string id = (*r)->context_id();
  // Everything stored for the context before we joined: the inviter's keys
  // and its announcement in our first epoch.
  watch(id, 0);
  // Nobody can address a member that has not announced its pseudonym.
  announce(id, did);
  return Opened{id, creator, (*r)->params()};
}

tl::expected<void, std::string> InstanceRuntime::send(const std::string& context_id, const std::string& did,
                                                      util::Bytes payload) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  auto seed = keys_->signing_seed(did);
  if (!seed) return tl::unexpected(seed.error());
  namespace m = qor::runtime::messaging;
  m::SendRequest req;
  req.sender_did = did;
  req.payload = std::move(payload);
  req.signing_key = std::move(*seed);
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::lifecycle::Result<m::SendOutcome>>();
  qor::runtime::actor::ContextCommand cmd = m::make_command(context_id, m::command::SendMessage{std::move(req), std::move(tx)});
  auto r = block(*options_.runtime, ask_context<m::SendOutcome>(supervisor_, context_id, std::move(cmd), std::move(rx)));
  if (!r) return tl::unexpected(r.error());
  if (!*r) return tl::unexpected(road_error(r->error()));
  return {};
}

tl::expected<void, std::string> InstanceRuntime::leave(const std::string& context_id, const std::string& did) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  auto task = [](qor::runtime::lifecycle::Lifecycle* l, std::string id,
                 std::string did) -> asio::awaitable<qor::runtime::lifecycle::Result<void>> {
    auto leaving = l->leave_context(id, did, did);
    co_return co_await std::move(leaving);
  };
  auto r = block(*options_.runtime, task(lifecycle_.get(), context_id, did));
  if (!r) return tl::unexpected(r.error());
  if (!*r) return tl::unexpected(road_error(r->error()));
  pump_->forget(context_id);
  return {};
}

std::vector<std::string> InstanceRuntime::member_dids(const std::string& context_id) {
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::lifecycle::Result<std::vector<std::string>>>();
  qor::runtime::actor::ContextCommand cmd =
      qor::runtime::actor::QueriesCommand{qor::runtime::actor::queries::MemberDids{std::move(tx)}};
  auto r = block(*options_.runtime,
                 ask_context<std::vector<std::string>>(supervisor_, context_id, std::move(cmd), std::move(rx)));
  if (!r || !*r) return {};
  auto out = std::move(**r);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::uint64_t> InstanceRuntime::member_count(const std::string& context_id) {
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::lifecycle::Result<std::optional<std::uint64_t>>>();
  qor::runtime::actor::ContextCommand cmd =
      qor::runtime::actor::QueriesCommand{qor::runtime::actor::queries::MemberCount{std::move(tx)}};
  auto r = block(*options_.runtime,
                 ask_context<std::optional<std::uint64_t>>(supervisor_, context_id, std::move(cmd), std::move(rx)));
  if (!r || !*r) return std::nullopt;
  return **r;
}

bool InstanceRuntime::is_member(const std::string& context_id, const std::string& did) {
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::lifecycle::Result<bool>>();
  qor::runtime::actor::ContextCommand cmd =
      qor::runtime::actor::QueriesCommand{qor::runtime::actor::queries::IsMember{did, std::move(tx)}};
  auto r = block(*options_.runtime, ask_context<bool>(supervisor_, context_id, std::move(cmd), std::move(rx)));
  return r && *r && **r;
}

std::vector<std::string> InstanceRuntime::addressable_dids(const std::string& context_id) {
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::lifecycle::Result<std::vector<std::string>>>();
  auto reply = std::make_shared<decltype(tx)>(std::move(tx));
  qor::runtime::actor::ContextCommand cmd = qor::runtime::actor::QueriesCommand{qor::runtime::actor::queries::Inspect{
      [reply](const qor::runtime::context::state::ContextSnapshot& snap) {
        std::vector<std::string> out;
        if (const auto* p = std::get_if<qor::runtime::context::state::routing::Pseudonymous>(&snap.routing))
          for (const auto& [did, pseudonym] : p->pseudonym_registry)
            if (snap.membership.contains(did)) out.push_back(did);
        reply->send(std::move(out));
      }}};
  auto r = block(*options_.runtime,
                 ask_context<std::vector<std::string>>(supervisor_, context_id, std::move(cmd), std::move(rx)));
  if (!r || !*r) return {};
  auto out = std::move(**r);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> InstanceRuntime::member_role(const std::string& context_id, const std::string& did) {
  if (!supervisor_->lookup(context_id)) return std::nullopt;
  auto loaded = persistence_->load_context(context_id);
  if (!loaded || !*loaded) return std::nullopt;
  const auto* m = (*loaded)->membership.get(did);
  if (!m) return std::nullopt;
  return m->role_name;
}

tl::expected<InstanceRuntime::Opened, std::string> InstanceRuntime::describe(const std::string& context_id) {
  auto loaded = persistence_->load_context(context_id);
  if (!loaded) return tl::unexpected("reading the stored context failed: " + loaded.error().to_string());
  if (!*loaded) return tl::unexpected("context '" + context_id + "' not found");
  const auto& snap = **loaded;
  std::string creator;
  for (const auto& [did, info] : snap.membership.members())
    if (info.role_name == "admin") creator = did;
  if (creator.empty() && !snap.membership.members().empty()) creator = snap.membership.members().begin()->first;
  return Opened{context_id, creator, snap.context_params};
}

tl::expected<std::vector<std::pair<std::string, std::string>>, std::string> InstanceRuntime::stored_contexts() {
  auto listed = persistence_->list_persisted_contexts();
  if (!listed) return tl::unexpected("listing persisted contexts failed: " + listed.error().to_string());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& id : *listed) {
    auto loaded = persistence_->load_context(id);
    if (!loaded || !*loaded) continue;
    out.emplace_back(id, std::string(protocol::context::to_text((*loaded)->state)));
  }
  return out;
}

tl::expected<InstanceRuntime::Opened, std::string> InstanceRuntime::restore_context(const std::string& context_id) {
  if (!is_context_id_text(context_id))
    return tl::unexpected(std::string("invalid context id: must be 64 lower-case hex digits"));
  auto described = describe(context_id);
  if (!described) return described;
  if (!supervisor_->lookup(context_id)) {
    auto task = [](std::shared_ptr<sup::Supervisor> s, std::string id) -> asio::awaitable<qor::runtime::actor::Result<void>> {
      auto restoring = s->restore_context(std::move(id));
      co_return co_await std::move(restoring);
    };
    auto r = block(*options_.runtime, task(supervisor_, context_id));
    if (!r) return tl::unexpected(r.error());
    if (!*r) return tl::unexpected(road_error(r->error()));
  }
  watch(context_id, now_secs_for_watch(*options_.clock));
  return described;
}

// ---------------------------------------------------------------- families

namespace {

// Delivered application messages go to the instance's sink with the
// sender's DID and the original bytes.
class RuntimeDeliverySink final : public qor::runtime::messaging::DeliverySink {
 public:
  explicit RuntimeDeliverySink(std::weak_ptr<InstanceRuntime> rt) : rt_(std::move(rt)) {}
  void deliver(std::string_view context_id, std::string_view sender_did, util::Bytes payload) override {
    auto rt = rt_.lock();
    if (!rt) return;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (auto r = rt->deliver(std::string(context_id), std::string(sender_did), std::move(payload), now); !r)
      log::warn(TARGET, "a received message could not be queued",
                {{"context_id", std::string(context_id)}, {"error", r.error()}});
  }

 private:
  std::weak_ptr<InstanceRuntime> rt_;
};

asio::awaitable<void> release_held_messages(std::shared_ptr<sup::Supervisor> s, std::string context_id) {
  namespace m = qor::runtime::messaging;
  auto [tx, rx] = qor::runtime::actor::make_reply<qor::runtime::lifecycle::Result<std::uint64_t>>();
  qor::runtime::actor::ContextCommand cmd = m::make_command(context_id, m::command::ReleaseHeld{std::move(tx)});
  auto asking = ask_context<std::uint64_t>(std::move(s), std::move(context_id), std::move(cmd), std::move(rx));
  (void)co_await std::move(asking);
}

}  // namespace

qor::runtime::actor::FamilySlots main_road_families(std::weak_ptr<InstanceRuntime> weak) {
  qor::runtime::actor::FamilySlots slots;
  auto rt = weak.lock();
  if (!rt) return slots;
  auto lifecycle = std::make_shared<qor::runtime::lifecycle::LifecycleHandlers>(
      qor::runtime::lifecycle::LifecycleServices{rt->identities(), rt->event_log(), rt->road(), rt->rights()});
  slots.lifecycle = lifecycle;
  auto providers = [weak](const std::string& did) -> std::shared_ptr<MlsProvider> {
    auto owner = weak.lock();
    if (!owner) return nullptr;
    auto p = owner->mls_provider(did);
    return p ? *p : nullptr;
  };
  auto resolver = [keys = rt->keys()](std::string_view did, did::SigningKeyId key) -> std::optional<did::PublicKey> {
    auto r = keys->resolve_key(std::string(did), key);
    if (!r) return std::nullopt;
    return *r;
  };
  auto release = [weak](std::string context_id) {
    auto owner = weak.lock();
    if (!owner) return;
    asio::co_spawn(qor::runtime::executor::worker_executor(owner->executor()),
                   release_held_messages(owner->supervisor(), std::move(context_id)), asio::detached);
  };
  auto messaging = std::make_shared<OwnerMessaging>(std::move(providers), rt->road(), std::move(resolver),
                                                   std::make_shared<RuntimeDeliverySink>(weak), std::move(release));
  messaging->follow_group_changes(lifecycle, [keys = rt->keys()](const std::string& did) -> std::optional<util::SecretBytes> {
    auto seed = keys->signing_seed(did);
    if (!seed) return std::nullopt;
    return std::move(*seed);
  });
  slots.messaging = std::move(messaging);
  slots.ttl_close = road_ttl_close_family(weak);
  return slots;
}

}  // namespace qor::ffi::context_runtime
