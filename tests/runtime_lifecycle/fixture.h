#pragma once
// Instances as an application builds them: a supervisor over its own
// SQLCipher store (snapshots, owners, event log, consumed key packages), one
// identity with its keys in custody and its MLS provider, the lifecycle
// family installed in the actor, and blobs exchanged through one in-memory
// hub. An instance can be shut down and rebuilt over the same store.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "mls/credential/memory_keys.h"
#include "platform/in_memory_custody.h"
#include "platform/sqlite_storage.h"
#include "primitives/primitives.h"
#include "runtime/actor/composite.h"
#include "runtime/context/persistence/merkle_provider.h"
#include "runtime/crypto/mls/storage_adapter.h"
#include "runtime/executor/asio.h"
#include "runtime/lifecycle/lifecycle.h"
#include "runtime/lifecycle/restore.h"
#include "runtime/store/context_persistence.h"
#include "runtime/store/event_log_persistence.h"
#include "support/scratch_dir.h"

namespace qor::runtime::lifecycle::testing {

namespace asio = boost::asio;
using test_support::ScratchDir;

// Every DID's #active public key, as a resolver would find it.
inline const std::shared_ptr<qor::mls::credential::InMemoryMemberKeys>& directory() {
  static const auto keys = std::make_shared<qor::mls::credential::InMemoryMemberKeys>();
  return keys;
}

// A DID with its seed: the seed goes into the instance's custody (and, for
// the MLS leaf binding, into the directory that stands in for the DID layer).
struct TestIdentity {
  std::string did;
  util::SecretBytes seed;
  explicit TestIdentity(const std::string& name) : did("did:dht:z" + name), seed(primitives::random_secret(32)) {
    directory()->add(did, did::SigningKeyId::Active, seed.view());
  }
};

inline const util::Bytes DB_KEY(32, 9);

// Storage wrapper whose snapshot writes or reads can be made to fail.
class FlakyPersistence final : public store::ContextPersistence {
 public:
  explicit FlakyPersistence(std::shared_ptr<store::ContextPersistence> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> fail_writes{false};
  std::atomic<bool> fail_reads{false};
  store::StoreResult<void> persist_context(std::string_view id, const context::state::ContextSnapshot& s) override {
    if (fail_writes) return tl::unexpected(store::StoreError::storage(platform::PlatformError::storage("injected")));
    return inner_->persist_context(id, s);
  }
  store::StoreResult<std::optional<context::state::ContextSnapshot>> load_context(std::string_view id) override {
    if (fail_reads) return tl::unexpected(store::StoreError::storage(platform::PlatformError::storage("injected")));
    return inner_->load_context(id);
  }
  store::StoreResult<void> delete_context(std::string_view id) override { return inner_->delete_context(id); }
  store::StoreResult<std::vector<std::string>> list_persisted_contexts() override {
    return inner_->list_persisted_contexts();
  }

 private:
  std::shared_ptr<store::ContextPersistence> inner_;
};

// Event-log storage whose reads can be made to fail.
class FlakyLogStore final : public store::EventLogPersistence {
 public:
  explicit FlakyLogStore(std::shared_ptr<store::EventLogPersistence> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> fail_loads{false};
  store::StoreResult<void> persist_entry(std::string_view id, std::uint64_t seq, const event_log::Event& e) override {
    return inner_->persist_entry(id, seq, e);
  }
  store::StoreResult<void> persist_entries(std::string_view id, const std::vector<event_log::Event>& es) override {
    return inner_->persist_entries(id, es);
  }
  store::StoreResult<std::vector<event_log::Event>> load_entries(std::string_view id) override {
    if (fail_loads) return tl::unexpected(store::StoreError::storage(platform::PlatformError::storage("injected")));
    return inner_->load_entries(id);
  }
  store::StoreResult<void> delete_entries(std::string_view id) override { return inner_->delete_entries(id); }
  store::StoreResult<void> persist_base(std::string_view id, const store::LogBase& b) override {
    return inner_->persist_base(id, b);
  }
  store::StoreResult<store::LogBase> load_base(std::string_view id) override { return inner_->load_base(id); }

 private:
  std::shared_ptr<store::EventLogPersistence> inner_;
};

class Instance {
 public:
  Instance(const std::filesystem::path& dir, std::vector<const TestIdentity*> ids, std::shared_ptr<InMemoryBlobHub> hub)
      : hub_(std::move(hub)) {
    rt_ = std::move(*executor::Runtime::create({.workers = 2, .blocking_threads = 2}));
    auto opened = platform::SqliteStorage::open(dir, DB_KEY);
    if (!opened) throw std::runtime_error(opened.error().to_string());
    storage_ = *opened;
    auto repo = std::make_shared<store::ProtocolRepository>(storage_);
    persistence = std::make_shared<FlakyPersistence>(std::make_shared<store::ProtocolRepositoryContextBridge>(repo));
    log_store = std::make_shared<FlakyLogStore>(std::make_shared<store::ProtocolRepositoryEventLogBridge>(repo));
    event_log = std::make_shared<context::persistence::MerkleEventLogProvider>(log_store, clock_);
    identities = std::make_shared<Identities>();
    custody_ = std::make_shared<platform::InMemoryKeyCustody>();
    for (const auto* id : ids) {
      auto handle = custody_->import_ed25519_signing_key(id->seed);
      if (!handle) throw std::runtime_error(handle.error().to_string());
      auto mls = crypto::mls::provider::MlsCryptoProvider::create(id->did, clock_, {directory(), directory()});
      mls->set_membership_authoriser(rights);
      mls->mls_backend()->set_consumed_init_key_store(
          std::make_shared<crypto::mls::storage_adapter::SpawnBlockingStorageAdapter>(storage_));
      identities->add(LocalIdentity{id->did, mls, custody_, *handle, std::make_shared<BackendKeyPackageSource>(mls)});
    }
    handlers = std::make_shared<LifecycleHandlers>(LifecycleServices{identities, event_log, hub_, rights});
    actor::FamilySlots slots;
    slots.lifecycle = handlers;
    supervisor::SupervisorConfig c;
    c.runtime = rt_.get();
    c.clock = clock_;
    c.persistence = persistence;
    c.mls = identities;
    c.owners = std::make_shared<supervisor::StorageContextOwners>(storage_);
    c.handlers = std::make_shared<actor::CompositeHandlers>(slots);
    c.restorer = std::make_shared<SnapshotRestorer>(*rt_, identities, event_log, clock_, rights);
    sup = supervisor::Supervisor::create(std::move(c));
    for (const auto* id : ids) {
      auto registering = register_did(sup, id->did);
      run(std::move(registering));
    }
    LifecycleConfig lc;
    lc.supervisor = sup;
    lc.identities = identities;
    lc.event_log = event_log;
    lc.persistence = persistence;
    lc.resolver = directory();
    lc.invitations = hub_;
    lc.clock = clock_;
    lc.rights = rights;
    lifecycle = std::make_unique<Lifecycle>(std::move(lc));
  }
  ~Instance() {
    auto stopping = stop(sup);
    run(std::move(stopping));
    lifecycle.reset();
    sup.reset();
    // The actors end (with their last write) before the store closes.
    (void)rt_->shutdown(std::chrono::milliseconds(5'000));
    storage_->close();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto r = executor::block_on(*rt_, std::move(task));
    if (!r) throw std::runtime_error("runtime refused the task");
    return std::move(*r);
  }

  std::shared_ptr<crypto::mls::provider::MlsCryptoProvider> mls(const std::string& did) const {
    return identities->provider_of(did);
  }
  Result<KeyPackageOffer> key_package(const std::string& did) { return identities->find(did)->key_packages->reserve(did); }

  // Queries through the context's actor.
  std::optional<std::uint64_t> epoch(const std::string& id) {
    auto asking = ask_epoch(sup, id);
    return run(std::move(asking));
  }
  std::vector<std::string> members(const std::string& id) {
    auto asking = ask_members(sup, id);
    auto m = run(std::move(asking));
    std::sort(m.begin(), m.end());
    return m;
  }
  std::optional<context::state::ContextSnapshot> stored(const std::string& id) {
    auto s = persistence->load_context(id);
    return s ? *s : std::nullopt;
  }

  std::shared_ptr<FlakyPersistence> persistence;
  std::shared_ptr<FlakyLogStore> log_store;
  std::shared_ptr<context::persistence::MerkleEventLogProvider> event_log;
  std::shared_ptr<Identities> identities;
  std::shared_ptr<MembershipRights> rights = std::make_shared<MembershipRights>();
  std::shared_ptr<LifecycleHandlers> handlers;
  std::shared_ptr<supervisor::Supervisor> sup;
  std::unique_ptr<Lifecycle> lifecycle;

 private:
  static asio::awaitable<int> register_did(std::shared_ptr<supervisor::Supervisor> s, std::string did) {
    auto registering = s->register_local_did(did::DID(did));
    co_await std::move(registering);
    co_return 0;
  }
  static asio::awaitable<int> stop(std::shared_ptr<supervisor::Supervisor> s) {
    auto stopping = s->shutdown();
    co_await std::move(stopping);
    co_return 0;
  }
  static asio::awaitable<std::optional<std::uint64_t>> ask_epoch(std::shared_ptr<supervisor::Supervisor> s,
                                                                 std::string id) {
    auto [tx, rx] = actor::make_reply<Result<std::optional<std::uint64_t>>>();
    actor::ContextCommand cmd = actor::QueriesCommand{actor::queries::LocalMlsEpoch{std::move(tx)}};
    auto sending = s->dispatch(id, std::move(cmd), "test");
    if (auto sent = co_await std::move(sending); !sent) co_return std::nullopt;
    auto answer = co_await rx.receive();
    if (!answer || !*answer) co_return std::nullopt;
    co_return **answer;
  }
  static asio::awaitable<std::vector<std::string>> ask_members(std::shared_ptr<supervisor::Supervisor> s,
                                                               std::string id) {
    auto [tx, rx] = actor::make_reply<Result<std::vector<std::string>>>();
    actor::ContextCommand cmd = actor::QueriesCommand{actor::queries::MemberDids{std::move(tx)}};
    auto sending = s->dispatch(id, std::move(cmd), "test");
    if (auto sent = co_await std::move(sending); !sent) co_return std::vector<std::string>{};
    auto answer = co_await rx.receive();
    if (!answer || !*answer) co_return std::vector<std::string>{};
    co_return **answer;
  }

  std::shared_ptr<InMemoryBlobHub> hub_;
  std::unique_ptr<executor::Runtime> rt_;
  std::shared_ptr<clock::Clock> clock_ = std::make_shared<clock::SystemClock>();
  std::shared_ptr<platform::SqliteStorage> storage_;
  std::shared_ptr<platform::InMemoryKeyCustody> custody_;
};

inline RoutingPseudonym pseudonym(std::uint8_t fill) {
  RoutingPseudonym p;
  p.fill(fill);
  return p;
}

inline protocol::context::params::ContextParams encrypted_params() {
  protocol::context::params::ContextParams p;
  p.mode = protocol::context::params::ContextMode::Encrypted;
  namespace cap = protocol::context::roles::capability;
  p.ceiling = {cap::MessagesRead{}, cap::MessagesWrite{}, cap::MemberInvite{}, cap::MemberRemove{}, cap::ContextClose{}};
  return p;
}

}  // namespace qor::runtime::lifecycle::testing
