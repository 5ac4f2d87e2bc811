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
#include <chrono>
#include <deque>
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
#include "platform/key_custody.h"
#include "runtime/actor/composite.h"
#include "runtime/crypto/mls/provider.h"
#include "runtime/lifecycle/lifecycle.h"
#include "runtime/reconnect/driver.h"
#include "runtime/supervisor/supervisor.h"

namespace qor::platform {
class Storage;
}
namespace qor::transport {
class TransportAdapter;
}
namespace qor::transport::native {
class NativeRelayAdapter;
}
namespace qor::runtime::context::persistence {
class ContextEventLogProvider;
}
namespace qor::runtime::key_packages {
class KeyPackageStores;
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
  // The custody holding a held identity's #active key, and the key's handle
  // there (invitations are opened and pseudonyms derived in custody).
  struct CustodyKey {
    std::shared_ptr<platform::KeyCustody> custody;
    platform::KeyHandle handle{};
  };
  virtual tl::expected<CustodyKey, std::string> custody_key(const std::string& did) const;
  // The 32-byte #active signing seed of a held identity, for the message
  // layer's signatures; refused for any other DID or a custody that keeps it.
  virtual tl::expected<util::SecretBytes, std::string> signing_seed(const std::string& did) const;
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
class RoadTransport;
class InboundPump;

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
  // Told of every context before it starts receiving (created, joined or
  // restored): its id, the identity it runs as, its creator and parameters.
  // Whoever receives for the application gets ready here; called again for
  // the same context after a restore.
  std::function<void(const std::string& context_id, const std::string& owner_did, const std::string& creator_did,
                     const protocol::context::params::ContextParams& params)>
      opened;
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

  // The relay connection the contexts send through (with
  // `set_transport`); none when the transport is not a relay.
  void set_relay_adapter(std::shared_ptr<transport::TransportAdapter> adapter);
  std::shared_ptr<transport::TransportAdapter> relay_adapter() const;

  // ---- the main road (blocking; never on a worker thread). Every call acts
  // only for an identity this instance holds; errors are texts.
  struct Opened {
    std::string context_id;
    std::string creator_did;
    protocol::context::params::ContextParams params;
  };
  // Creates a context as `creator_did` and announces its pseudonym.
  tl::expected<Opened, std::string> create_context(const std::string& creator_did,
                                                   protocol::context::params::ContextParams params);
  // Reserves a key package from the identity's store and, when the
  // transport is a relay, publishes it under the identity's key-package
  // address (a failed publication is logged: the caller still holds it).
  tl::expected<qor::runtime::lifecycle::KeyPackageOffer, std::string> reserve_key_package(const std::string& did);
  // The key packages published on the relay for `did`, oldest first. They
  // are anyone's to publish: invite_member checks the one it is given.
  tl::expected<std::vector<util::Bytes>, std::string> fetch_key_packages(const std::string& did);
  // Adds the invitee, seals the invitation and stores it on the relay at
  // the invitee's invitation address; then re-announces the inviter's
  // pseudonym so that the new member can address it.
  tl::expected<qor::runtime::lifecycle::InviteOutcome, std::string> invite_member(
      const std::string& context_id, const std::string& inviter_did, const std::string& invitee_did,
      util::Bytes key_package, std::vector<std::string> relay_urls);
  // The sealed invitations waiting on the relay for a held identity.
  tl::expected<std::vector<qor::runtime::lifecycle::SealedInvitation>, std::string> fetch_invitations(
      const std::string& did);
  // Joins from a sealed invitation and announces the joiner's pseudonym.
  tl::expected<Opened, std::string> join_from_welcome(const std::string& did,
                                                      qor::runtime::lifecycle::SealedInvitation invitation,
                                                      const std::string& reservation_id);
  // Sends an application message as a held identity.
  tl::expected<void, std::string> send(const std::string& context_id, const std::string& did, util::Bytes payload);
  tl::expected<void, std::string> leave(const std::string& context_id, const std::string& did);
  // Membership as the context's actor sees it; empty answers when the
  // context is unknown.
  std::vector<std::string> member_dids(const std::string& context_id);
  std::optional<std::uint64_t> member_count(const std::string& context_id);
  bool is_member(const std::string& context_id, const std::string& did);
  std::optional<std::string> member_role(const std::string& context_id, const std::string& did);
  // The members this instance can address now: those whose routing
  // pseudonym it has read (sorted); empty when the context is unknown.
  std::vector<std::string> addressable_dids(const std::string& context_id);
  // The running context as the binding reports it (id, creator, parameters).
  tl::expected<Opened, std::string> describe(const std::string& context_id);
  // Ids of the contexts stored here, and their state names.
  tl::expected<std::vector<std::pair<std::string, std::string>>, std::string> stored_contexts();
  // Restores one stored Active context (its own snapshot, never defaults).
  tl::expected<Opened, std::string> restore_context(const std::string& context_id);
  // Messages handed from the relay so far (for tests).
  std::uint64_t inbound_handed() const;

  // Brings the contexts of a held identity up to date after time offline
  // (tiers by the time since each context's last relay contact; absent:
  // the longest), over a relay connection of its own (the contexts' live
  // subscriptions would take the answers of its queries on the shared one),
  // then releases what the contexts held back whose gap has had its time.
  // Every delivered message reaches the application once, in order.
  // Per-context failures are in the report; an error only when it cannot start.
  tl::expected<qor::runtime::reconnect::ReconnectReport, std::string> reconnect(
      const std::string& did, std::vector<std::string> context_ids,
      std::map<std::string, std::uint64_t, std::less<>> last_relay_contacts, std::uint64_t now_secs);
  // Closes a running context as a held identity that may close it: Active
  // to Closing, written before the answer. An unknown context is refused.
  tl::expected<void, std::string> close(const std::string& context_id, const std::string& did);
  // Completes a close: Closed, keys destroyed where the scope keeps none,
  // the record kept in its terminal state (a restore never brings it back).
  // Resumable: an interrupted finalisation is finished by calling again.
  tl::expected<void, std::string> finalize_close(const std::string& context_id);
  // The context's queued events, oldest first; the queue is left empty.
  tl::expected<std::vector<protocol::context::ContextEvent>, std::string> drain_events(const std::string& context_id);
  // Application messages handed to the sink for the context so far.
  std::uint64_t delivered_count(const std::string& context_id) const;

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

  // The main road.
  tl::expected<void, std::string> add_identity(const std::string& did);
  tl::expected<qor::runtime::lifecycle::RoutingPseudonym, std::string> pseudonym_for(const std::string& did,
                                                                                    const std::string& context_id);
  void announce(const std::string& context_id, const std::string& did);
  void watch(const std::string& context_id, std::uint64_t since);
  void deliver_inbound(const std::string& context_id, util::Bytes blob);
  std::shared_ptr<qor::runtime::lifecycle::Identities> identities_ =
      std::make_shared<qor::runtime::lifecycle::Identities>();
  std::shared_ptr<qor::runtime::lifecycle::MembershipRights> rights_ =
      std::make_shared<qor::runtime::lifecycle::MembershipRights>();
  std::shared_ptr<qor::runtime::context::persistence::ContextEventLogProvider> event_log_;
  std::shared_ptr<RoadTransport> road_;
  std::unique_ptr<qor::runtime::lifecycle::Lifecycle> lifecycle_;
  std::unique_ptr<InboundPump> pump_;
  // The reconnection's own relay connection (made on first need).
  std::mutex reconnect_mu_;
  std::shared_ptr<transport::native::NativeRelayAdapter> reconnect_relay_;
  mutable std::mutex delivered_mu_;
  mutable std::map<std::string, std::uint64_t, std::less<>> delivered_;
  std::shared_ptr<qor::runtime::key_packages::KeyPackageStores> key_package_stores_;

 public:
  // For the family factory: what the lifecycle and messaging families serve with.
  const std::shared_ptr<qor::runtime::lifecycle::Identities>& identities() const { return identities_; }
  const std::shared_ptr<qor::runtime::lifecycle::MembershipRights>& rights() const { return rights_; }
  const std::shared_ptr<qor::runtime::context::persistence::ContextEventLogProvider>& event_log() const {
    return event_log_;
  }
  const std::shared_ptr<RoadTransport>& road() const { return road_; }
  qor::runtime::executor::Runtime& executor() const { return *options_.runtime; }
  ~InstanceRuntime() override;
};

// The lifecycle and messaging families of the main road, over the runtime's
// identities, rights, event log and transport.
qor::runtime::actor::FamilySlots main_road_families(std::weak_ptr<InstanceRuntime> runtime);
// The TTL/close family over the runtime's providers, event log and relay;
// it also serves the close command of `InstanceRuntime::close`.
std::shared_ptr<qor::runtime::actor::FamilyHandlers> road_ttl_close_family(std::weak_ptr<InstanceRuntime> runtime);

}  // namespace qor::ffi::context_runtime
