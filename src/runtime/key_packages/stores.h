#pragma once
// The key-package stores of an instance: one store task per local identity,
// created on first use and watched. A store whose task ends with an
// exception is counted against the same crash budget as context actors
// (three crashes within 60 s poison it) and, unless poisoned, replaced by a
// new task that rebuilds itself from storage; a poisoned identity's store
// stays unusable until an operator steps in.
//
// The table is owned by the instance beside the supervisor; the crash
// windows are the supervisor's, reached through `CrashLedger`.
//
// The entry points the lifecycle uses: reserve a key package for a join,
// confirm the reservation with the Welcome (single use), release it.
// Only identities this instance holds have a store.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runtime/key_packages/actor.h"

namespace qor::runtime::key_packages {

inline constexpr std::string_view STORES_LOG_TARGET = "qor_runtime::context::supervisor::supervisor";

// The crash windows shared with context actors.
struct CrashLedger {
  // Whether the key is poisoned.
  std::function<bool(std::string_view key)> is_poisoned;
  // Records one crash now; (crash count within the window, poisoned afterwards).
  std::function<std::pair<std::size_t, bool>(std::string_view key, std::string_view subject)> record_crash;
};

// What a new store is built from; any member left empty means the providers
// are not installed yet.
struct KeyPackageProviders {
  // The MLS backend that binds and joins as `identity`.
  std::function<std::shared_ptr<crypto::mls::backend::MlsBackend>(std::string_view identity)> backend_for;
  std::shared_ptr<KeyPackagePublisher> transport;
  std::shared_ptr<const clock::Clock> clock;
  std::shared_ptr<crypto::mls::storage_adapter::MlsStorageAdapter> storage;
  // The identity's wrapping public key, when it has one.
  std::function<std::optional<WrappingKey>(std::string_view identity)> wrapping_key;
};

struct KeyPackageStoresConfig {
  executor::Runtime* runtime = nullptr;  // required
  CrashLedger crashes;                   // required
  // Whether this instance holds the identity (its keys are here).
  std::function<bool(std::string_view identity)> holds_identity;  // required
  KeyPackageProviders providers;
  Millis send_budget = SEND_BUDGET;
};

class KeyPackageStores : public std::enable_shared_from_this<KeyPackageStores> {
 public:
  static std::shared_ptr<KeyPackageStores> create(KeyPackageStoresConfig config);

  // Installs the providers (each set once in production; later calls replace
  // them for stores created afterwards).
  void set_providers(KeyPackageProviders providers);

  // "kp::{identity}"
  static std::string crash_key(std::string_view identity);
  static ContextError poison_error(std::string_view identity);

  // Finds or starts the identity's store.
  Result<KeyPackageStoreHandle> store_for(const std::string& identity);

  // Reserves the first pooled key package of `identity` (refilling an empty
  // pool first): the reservation id and the public key package for the inviter.
  boost::asio::awaitable<Result<Reservation>> reserve_key_package(std::string identity);
  // Joins with the reserved package and consumes it for good.
  boost::asio::awaitable<Result<QorMlsGroup>> confirm_reservation(std::string identity, ReservationId rid,
                                                                  util::Bytes welcome);
  // Gives up the reservation; its key package is burnt, never reused.
  boost::asio::awaitable<Result<void>> release_reservation(std::string identity, ReservationId rid);

  // Ends every store task (for shutdown); their table entries go.
  void shutdown_all();

 private:
  explicit KeyPackageStores(KeyPackageStoresConfig config) : config_(std::move(config)) {}
  Result<KeyPackageStoreDeps> build_deps(const std::string& identity) const;
  void on_exit(const std::string& identity, const KeyPackageStoreHandle& handle, std::exception_ptr crash);

  KeyPackageStoresConfig config_;
  mutable std::mutex mu_;  // the table and the providers; never held across an await
  std::map<std::string, KeyPackageStoreHandle, std::less<>> table_;
};

}  // namespace qor::runtime::key_packages
