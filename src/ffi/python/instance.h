#pragma once
// The state of one `QOR` instance: the shared core, the storage provider
// chosen at construction, the binding's registries and the connected relay
// URL. The Python object holds one shared reference; work in flight takes its
// own, so an operation keeps the instance alive.
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "ffi/common/bridge_instance.h"
#include "platform/sqlite_storage.h"
#include "platform/storage.h"

namespace qor::ffi::python {

class FfiKeyCustody;

// The key-value store behind everything the instance persists.
struct StorageProvider {
  enum class Kind { InMemory, Sqlite };
  Kind kind;
  std::shared_ptr<platform::Storage> storage;
  std::shared_ptr<platform::SqliteStorage> sqlite;  // set for Kind::Sqlite

  // AES-256-GCM sealed values in memory under a fresh random key.
  static StorageProvider new_in_memory_encrypted();
};

// An identity this instance holds: its DID and the custody of its keys. The
// identity record and DID document join it once identities are bound.
struct IdentityEntry {
  std::string did;
  std::shared_ptr<FfiKeyCustody> custody;
};

struct PyBridgeInstance {
  explicit PyBridgeInstance(std::shared_ptr<runtime::store::ContextPersistence> persistence)
      : core(std::move(persistence)) {}

  common::CoreFields core;

  mutable std::shared_mutex identities_mu;
  std::unordered_map<std::string, IdentityEntry> identity_registry;

  // Set once at construction.
  std::optional<StorageProvider> storage;

  mutable std::shared_mutex relay_url_mu;
  std::optional<std::string> connected_relay_url;

  // Empties the binding's own state at the end of a shutdown.
  void teardown_binding_state();
};

}  // namespace qor::ffi::python
