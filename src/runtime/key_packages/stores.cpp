#include "runtime/key_packages/stores.h"

#include "common/log.h"

namespace qor::runtime::key_packages {

namespace asio = boost::asio;

std::shared_ptr<KeyPackageStores> KeyPackageStores::create(KeyPackageStoresConfig config) {
  return std::shared_ptr<KeyPackageStores>(new KeyPackageStores(std::move(config)));
}

void KeyPackageStores::set_providers(KeyPackageProviders providers) {
  std::lock_guard lk(mu_);
  config_.providers = std::move(providers);
}

std::string KeyPackageStores::crash_key(std::string_view identity) { return "kp::" + std::string(identity); }

ContextError KeyPackageStores::poison_error(std::string_view identity) {
  return ContextError::context_poisoned("key-package actor for '" + std::string(identity) +
                                        "' is poisoned; operator recovery required");
}

Result<KeyPackageStoreDeps> KeyPackageStores::build_deps(const std::string& identity) const {
  const auto& p = config_.providers;
  const auto missing = ContextError::not_initialized(
      "Supervisor providers not initialized — call Supervisor::with_providers");
  std::shared_ptr<crypto::mls::backend::MlsBackend> backend = p.backend_for ? p.backend_for(identity) : nullptr;
  if (!backend || !p.transport || !p.clock || !p.storage) return tl::unexpected(missing);
  // The init-key backstop of single use lies in the same store as the records.
  backend->set_consumed_init_key_store(p.storage);
  KeyPackageStoreDeps deps{backend, p.storage, p.transport, p.clock, std::nullopt};
  if (p.wrapping_key) deps.wrapping_key = p.wrapping_key(identity);
  return deps;
}

Result<KeyPackageStoreHandle> KeyPackageStores::store_for(const std::string& identity) {
  const auto key = crash_key(identity);
  if (config_.crashes.is_poisoned(key)) return tl::unexpected(poison_error(identity));
  if (!config_.holds_identity(identity))
    return tl::unexpected(ContextError::permission_denied("identity '" + identity + "' is not held by this instance"));
  std::lock_guard lk(mu_);
  if (config_.crashes.is_poisoned(key)) return tl::unexpected(poison_error(identity));
  if (auto it = table_.find(identity); it != table_.end()) return it->second;
  auto deps = build_deps(identity);
  if (!deps) return tl::unexpected(deps.error());
  auto self = weak_from_this();
  auto slot = std::make_shared<KeyPackageStoreHandle>();
  auto handle = KeyPackageStoreActor::spawn(
      *config_.runtime, identity, std::move(*deps),
      [self, identity, slot](std::exception_ptr crash) {
        if (auto stores = self.lock()) stores->on_exit(identity, *slot, crash);
      },
      KeyPackageStoreActor::Options{config_.send_budget});
  *slot = handle;
  table_.emplace(identity, handle);
  return handle;
}

void KeyPackageStores::on_exit(const std::string& identity, const KeyPackageStoreHandle& handle,
                               std::exception_ptr crash) {
  if (!crash) return;  // a normal end is neither recorded nor replaced
  // The payload is never read: it may carry key material.
  const auto [count, poisoned] = config_.crashes.record_crash(crash_key(identity), identity);
  log::error(STORES_LOG_TARGET, "key-package actor panicked; payload intentionally not logged (may contain key material)",
             {{"actor_kind", ACTOR_KIND},
              {"identity", identity},
              {"crash_count", count},
              {"poisoned", poisoned},
              {"panic_location", "unknown"}});
  {
    std::lock_guard lk(mu_);
    if (auto it = table_.find(identity); it != table_.end() && it->second.same_mailbox(handle)) table_.erase(it);
  }
  if (poisoned) {
    log::error(STORES_LOG_TARGET, "key-package actor poisoned; exceeded respawn budget, operator intervention required",
               {{"actor_kind", ACTOR_KIND}, {"identity", identity}, {"crash_count", count}});
    return;
  }
  if (auto respawned = store_for(identity); respawned)
    log::info(STORES_LOG_TARGET, "key-package actor respawned; reconciling from durable storage",
              {{"actor_kind", ACTOR_KIND}, {"identity", identity}});
  else
    log::error(STORES_LOG_TARGET, "key-package actor respawn failed",
               {{"actor_kind", ACTOR_KIND}, {"identity", identity}, {"error", respawned.error().to_string()}});
}

asio::awaitable<Result<Reservation>> KeyPackageStores::reserve_key_package(std::string identity) {
  auto store = store_for(identity);
  if (!store) co_return tl::unexpected(store.error());
  auto reserving = store->reserve_first_pooled();
  co_return co_await std::move(reserving);
}

asio::awaitable<Result<QorMlsGroup>> KeyPackageStores::confirm_reservation(std::string identity, ReservationId rid,
                                                                           util::Bytes welcome) {
  auto store = store_for(identity);
  if (!store) co_return tl::unexpected(store.error());
  auto confirming = store->confirm(std::move(rid), std::move(welcome));
  co_return co_await std::move(confirming);
}

asio::awaitable<Result<void>> KeyPackageStores::release_reservation(std::string identity, ReservationId rid) {
  auto store = store_for(identity);
  if (!store) co_return tl::unexpected(store.error());
  auto cancelling = store->cancel(std::move(rid));
  co_return co_await std::move(cancelling);
}

void KeyPackageStores::shutdown_all() {
  std::map<std::string, KeyPackageStoreHandle, std::less<>> table;
  {
    std::lock_guard lk(mu_);
    table.swap(table_);
  }
  for (auto& [identity, handle] : table) (void)handle.shutdown();
}

}  // namespace qor::runtime::key_packages
