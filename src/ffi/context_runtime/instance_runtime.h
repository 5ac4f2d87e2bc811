#pragma once
// The runtime side of one binding instance: its context supervisor and the
// providers the context handlers draw on.
//
// Built in this order, so that nothing is built before what it depends on:
//   1. the key source (the instance's identities and DID resolution; every
//      key is looked up when needed, so identities created later and relays
//      configured later are seen, and a key that cannot be resolved is
//      refused, never taken as "no check");
//   2. persistence over the instance's storage (contexts, their owners);
//   3. the supervisor, with the family handlers of the instance.
// MLS providers are made per local identity on first use, each with the
// member keys of its own DID, so a context always runs its cryptography as
// the identity that owns it. The transport choice is held here and may be
// changed at any time; whoever sends reads the current one.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "did/did.h"
#include "ffi/common/bridge_instance.h"
#include "protocol/governance/engine.h"
#include "runtime/actor/composite.h"
#include "runtime/crypto/mls/provider.h"
#include "runtime/supervisor/supervisor.h"

namespace qor::platform {
class Storage;
}

namespace qor::ffi::context_runtime {

namespace sup = qor::runtime::supervisor;
using MlsProvider = qor::runtime::crypto::mls::provider::MlsCryptoProvider;

// What the instance's identities give the runtime.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Whether this instance holds the identity's keys.
  virtual bool holds(const std::string& did) const = 0;
  // Signs with a held identity's key; refuses any other DID.
  virtual tl::expected<util::Bytes, std::string> sign(const std::string& did, did::SigningKeyId key,
                                                      util::ByteView message) const = 0;
  // The DID's current public key from its verified document; an error when
  // it cannot be resolved (the caller must then refuse what needed it).
  virtual tl::expected<did::PublicKey, std::string> resolve_key(const std::string& did,
                                                                did::SigningKeyId key) const = 0;
};

// Where the contexts of the instance send: nothing yet, a relay, or the
// in-process hub. Read at each send; changed by the configure calls.
struct TransportChoice {
  enum class Kind { NotConfigured, Relay, Local };
  Kind kind = Kind::NotConfigured;
  std::string relay_url;  // Relay
  std::string local_did;  // the identity that configured it
  bool operator==(const TransportChoice&) const = default;
};

class InstanceRuntime;

// Where the contexts' messages and events for the application go: context
// id, sender DID, payload, timestamp (Unix seconds). Called from any thread;
// must not block. The error text when the message could not be taken.
using DeliveryCallback = std::function<tl::expected<void, std::string>(
    const std::string& context_id, const std::string& sender_did, util::Bytes payload, double timestamp)>;

// Builds the family handlers of the instance; given the runtime they serve
// (held weakly: the runtime owns the handlers through its supervisor).
using FamilyFactory = std::function<qor::runtime::actor::FamilySlots(std::weak_ptr<InstanceRuntime>)>;

struct InstanceRuntimeOptions {
  qor::runtime::executor::Runtime* runtime = nullptr;  // required
  std::shared_ptr<KeySource> keys;                     // required
  std::shared_ptr<platform::Storage> storage;          // required: no context runs without storage
  // Context persistence; none: built over `storage`.
  std::shared_ptr<qor::runtime::store::ContextPersistence> persistence;
  FamilyFactory families;                     // none: every family answers "not supported yet"
  DeliveryCallback deliver;                   // none: deliveries are refused
  std::shared_ptr<const clock::Clock> clock;  // none: the system clock
};

class InstanceRuntime final : public common::ContextSupervisor,
                              public std::enable_shared_from_this<InstanceRuntime> {
 public:
  // Refuses options without a runtime, key source or storage.
  static tl::expected<std::shared_ptr<InstanceRuntime>, std::string> create(InstanceRuntimeOptions options);

  const std::shared_ptr<sup::Supervisor>& supervisor() const { return supervisor_; }
  const std::shared_ptr<qor::runtime::actor::CompositeHandlers>& handlers() const { return handlers_; }
  const std::shared_ptr<KeySource>& keys() const { return keys_; }

  // Makes an identity of this instance known to the supervisor (contexts
  // run only as identities it holds). Blocking; refused on a worker thread
  // and for a DID the key source does not hold.
  tl::expected<void, std::string> register_local_did(const std::string& did);

  // The MLS provider of a held identity, made on first use.
  tl::expected<std::shared_ptr<MlsProvider>, std::string> mls_provider(const std::string& did);
  std::vector<std::string> mls_provider_dids() const;

  // The governance vote-key resolver: a key only when it resolves.
  protocol::context::governance::KeyResolver key_resolver() const;

  // Hands one message or event to the application.
  tl::expected<void, std::string> deliver(const std::string& context_id, const std::string& sender_did,
                                          util::Bytes payload, double timestamp) const;

  TransportChoice transport() const;
  void set_transport(TransportChoice choice);

  // common::ContextSupervisor (blocking; never on a worker thread).
  tl::expected<void, std::string> flush_all_contexts() override;
  void shutdown_all_contexts() override;
  tl::expected<void, std::string> restore_all_contexts() override;

 private:
  explicit InstanceRuntime(InstanceRuntimeOptions options);
  class Exporter;

  InstanceRuntimeOptions options_;
  std::shared_ptr<KeySource> keys_;
  std::shared_ptr<qor::runtime::store::ContextPersistence> persistence_;
  std::shared_ptr<qor::runtime::actor::CompositeHandlers> handlers_;
  std::shared_ptr<sup::Supervisor> supervisor_;

  mutable std::mutex providers_mu_;
  std::map<std::string, std::shared_ptr<MlsProvider>> providers_;

  mutable std::shared_mutex transport_mu_;
  TransportChoice transport_;
};

}  // namespace qor::ffi::context_runtime
