#include "ffi/context_runtime/instance_runtime.h"

#include "common/log.h"
#include "mls/credential/binding.h"
#include "platform/storage.h"
#include "runtime/crypto/mls/context_key.h"
#include "runtime/executor/asio.h"
#include "runtime/store/context_persistence.h"
#include "runtime/store/repository.h"

namespace qor::ffi::context_runtime {
namespace {

namespace asio = boost::asio;
using protocol::context::ContextError;

constexpr std::string_view TARGET = "qor_ffi_context_runtime::instance_runtime";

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

InstanceRuntime::InstanceRuntime(InstanceRuntimeOptions options) : options_(std::move(options)) {}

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
  self->supervisor_ = sup::Supervisor::create(std::move(config));
  return self;
}

tl::expected<void, std::string> InstanceRuntime::register_local_did(const std::string& did) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  auto s = supervisor_;
  auto task = [](std::shared_ptr<sup::Supervisor> s, std::string did) -> asio::awaitable<void> {
    auto registering = s->register_local_did(did::DID(std::move(did)));
    co_await std::move(registering);
  };
  return block(*options_.runtime, task(s, did));
}

tl::expected<std::shared_ptr<MlsProvider>, std::string> InstanceRuntime::mls_provider(const std::string& did) {
  if (!keys_->holds(did)) return tl::unexpected("identity " + did + " is not held by this instance");
  std::lock_guard lock(providers_mu_);
  if (auto it = providers_.find(did); it != providers_.end()) return it->second;
  mls::group::MemberKeys member_keys{std::make_shared<IdentityBindingSigner>(did, keys_),
                                     std::make_shared<ResolvingMemberKeys>(keys_)};
  auto provider = MlsProvider::create(did, options_.clock, std::move(member_keys));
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
  return options_.deliver(context_id, sender_did, std::move(payload), timestamp);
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
  auto listed = persistence_->list_persisted_contexts();
  if (!listed) return tl::unexpected("listing persisted contexts failed: " + listed.error().to_string());
  std::vector<std::string> failed;
  for (const auto& id : *listed) {
    auto loaded = persistence_->load_context(id);
    if (!loaded || !*loaded || (*loaded)->state != protocol::context::ContextState::Active) continue;
    if (supervisor_->lookup(id)) continue;  // already running
    auto task = [](std::shared_ptr<sup::Supervisor> s, std::string id) -> asio::awaitable<qor::runtime::actor::Result<void>> {
      auto restoring = s->restore_context(std::move(id));
      co_return co_await std::move(restoring);
    };
    auto r = block(*options_.runtime, task(supervisor_, id));
    if (!r) return tl::unexpected(r.error());
    if (!*r) {
      log::warn(TARGET, "restoring a context failed", {{"context_id", id}, {"error", r->error().to_string()}});
      failed.push_back(id);
    }
  }
  if (!failed.empty()) {
    std::string names;
    for (const auto& f : failed) names += (names.empty() ? "" : ", ") + f;
    return tl::unexpected("contexts not restored: " + names);
  }
  return {};
}

}  // namespace qor::ffi::context_runtime
