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

#include "ffi/common/binding_state.h"
#include "ffi/common/bridge_instance.h"
#include "platform/sqlite_storage.h"
#include "platform/storage.h"

namespace qor::identity {
class RelayClientChannels;
}
namespace qor::identity::service {
class IdentityService;
}

namespace qor::ffi::context_runtime {
class InstanceRuntime;
}
namespace qor::transport {
class TransportAdapter;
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

struct PyBridgeInstance : std::enable_shared_from_this<PyBridgeInstance> {
  explicit PyBridgeInstance(std::shared_ptr<runtime::store::ContextPersistence> persistence)
      : core(std::move(persistence)), ffi_states(core.instance_id()) {}
  ~PyBridgeInstance();

  common::CoreFields core;
  // Per-context binding state and receive queues.
  common::BindingStateRegistry ffi_states;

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

  // The instance's context runtime (supervisor and providers), built on
  // first need over the instance's storage, after its identities and DID
  // resolution; registered with the core as its supervisor. Identities
  // created or loaded are registered with it. Blocking.
  tl::expected<std::shared_ptr<ffi::context_runtime::InstanceRuntime>, common::QorPyError> context_runtime();
  // The runtime if built, without building it.
  std::shared_ptr<ffi::context_runtime::InstanceRuntime> context_runtime_if_built() const;
  // Makes a held identity known to the context runtime. Blocking.
  tl::expected<void, common::QorPyError> register_local_identity(const std::string& did);
  // The accessor every context operation calls first: refused while
  // suspended or before a runtime exists; after shutdown a warning.
  tl::expected<std::shared_ptr<ffi::context_runtime::InstanceRuntime>, common::QorPyError> attached_runtime() const;

  // The delivery sink of the context handlers: one message or event for the
  // application, from any thread (never needs the interpreter lock).
  tl::expected<void, common::QorPyError> deliver(const std::string& context_id, std::string sender_did,
                                                 util::Bytes payload, double timestamp);

  // Forgets a context: its binding state (releasing its queue handles), its
  // known-context entry and its economy state. Never fails.
  void remove_context(const std::string& context_id);

  // The relay connection made by configure_relay_transport, for the contexts' sends.
  std::shared_ptr<transport::TransportAdapter> context_relay() const;
  void set_context_relay(std::shared_ptr<transport::TransportAdapter> adapter);

 private:
  void apply_identity_relays_locked();
  std::mutex identity_service_mu_;
  std::shared_ptr<identity::service::IdentityService> identity_service_;
  std::vector<std::string> identity_relays_;
  std::shared_ptr<identity::RelayClientChannels> relay_channels_;

  mutable std::mutex runtime_mu_;
  std::shared_ptr<ffi::context_runtime::InstanceRuntime> runtime_;
  std::shared_ptr<transport::TransportAdapter> context_relay_;
};

}  // namespace qor::ffi::python
