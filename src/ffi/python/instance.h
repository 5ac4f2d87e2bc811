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
#include <vector>

#include "ffi/common/bridge_instance.h"
#include "platform/sqlite_storage.h"
#include "platform/storage.h"

namespace qor::identity {
class RelayClientChannels;
}
namespace qor::identity::service {
class IdentityService;
}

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

struct PyBridgeInstance {
  explicit PyBridgeInstance(std::shared_ptr<runtime::store::ContextPersistence> persistence)
      : core(std::move(persistence)) {}

  common::CoreFields core;

  // Set once at construction.
  std::optional<StorageProvider> storage;

  // The identities of this instance (created on first use, over `storage`).
  std::shared_ptr<identity::service::IdentityService> identity_service();
  // The relays identities publish their DID records to and resolve through:
  // every relay connected by transport_connect or transport_add_relay.
  // Blocking (publishes every identity's record to a new relay).
  void add_identity_relay(const std::string& url);
  void remove_identity_relay(const std::string& url);

  mutable std::shared_mutex relay_url_mu;
  std::optional<std::string> connected_relay_url;

  // Empties the binding's own state at the end of a shutdown.
  void teardown_binding_state();

 private:
  void apply_identity_relays_locked();
  std::mutex identity_service_mu_;
  std::shared_ptr<identity::service::IdentityService> identity_service_;
  std::vector<std::string> identity_relays_;
  std::shared_ptr<identity::RelayClientChannels> relay_channels_;
};

}  // namespace qor::ffi::python
