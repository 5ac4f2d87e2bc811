#pragma once
// The pieces of an instance's main road that sit between its contexts and
// the network: the transport every context sends through (following the
// instance's current transport choice: a relay, the in-process hub or
// nothing), the messaging family served per owning identity, and the
// inbound pump that subscribes where the instance's contexts receive and
// hands every arriving blob to its context.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/actor/deps.h"
#include "runtime/lifecycle/handlers.h"
#include "runtime/lifecycle/services.h"
#include "runtime/messaging/messaging.h"
#include "runtime/messaging/transport.h"

namespace qor::transport {
class TransportAdapter;
class TransportEventStream;
}  // namespace qor::transport

namespace qor::ffi::context_runtime {

namespace messaging = qor::runtime::messaging;
namespace lifecycle = qor::runtime::lifecycle;
using RoutingId = std::array<std::uint8_t, 32>;

// The process's in-process exchange, shared by every instance that chose the
// local transport.
const std::shared_ptr<messaging::LocalHub>& process_local_hub();

// Where the instance's contexts send. Read at every call, so a choice made
// after contexts exist applies to them too.
class RoadTransport final : public messaging::ContextTransportProvider,
                            public lifecycle::BlobSink,
                            public lifecycle::BlobSource,
                            public lifecycle::ContextBlobSink {
 public:
  enum class Kind { NotConfigured, Relay, Local };
  explicit RoadTransport(qor::runtime::executor::Runtime& runtime);

  void set_relay(std::shared_ptr<transport::TransportAdapter> adapter);
  void set_local();
  void clear();
  Kind kind() const;
  std::shared_ptr<transport::TransportAdapter> relay() const;
  // The endpoint of this instance on the process hub (made on first use).
  std::uint64_t local_endpoint();

  // ContextTransportProvider.
  bool is_connected() const override;
  boost::asio::awaitable<tl::expected<void, messaging::ContextCreationError>> publish_context(
      const RoutingId& id) override;
  boost::asio::awaitable<tl::expected<void, messaging::ContextCreationError>> delete_published(
      const RoutingId& id) override;
  boost::asio::awaitable<messaging::Result<void>> send_message(const RoutingId& routing_id,
                                                               util::ByteView payload) override;

  // Blocking sends of a raw blob (wrapped in an outer envelope) or of an
  // outer envelope re-addressed to `routing_id`.
  lifecycle::Result<void> send_blob(const RoutingId& routing_id, util::ByteView blob, std::uint32_t ttl_secs);
  lifecycle::Result<void> send_envelope(const RoutingId& routing_id, util::ByteView envelope);

  // BlobSink: sealed invitations under the invitee's invitation address.
  lifecycle::Result<void> store(const RoutingId& routing_id, util::Bytes blob, std::uint32_t ttl_secs) override;
  // BlobSource: what the relay holds under a routing id (nothing locally).
  std::vector<util::Bytes> fetch(const RoutingId& routing_id) override;
  // A key package under the identity's key-package address on the relay
  // (for an hour); refused without a relay. Blocking, and as the contexts ask.
  lifecycle::Result<void> put_key_package(std::string_view identity, util::ByteView key_package);
  boost::asio::awaitable<messaging::Result<void>> publish_key_package(std::string_view identity,
                                                                      util::ByteView key_package) override;
  // ContextBlobSink: commits and sender keys, to the context's routing id.
  lifecycle::Result<void> deliver(const std::string& context_id, const lifecycle::ContextBlob& blob,
                                  std::uint32_t ttl_secs) override;

 private:
  qor::runtime::executor::Runtime* runtime_;
  mutable std::mutex mu_;
  Kind kind_ = Kind::NotConfigured;
  std::shared_ptr<transport::TransportAdapter> relay_;
  std::uint64_t endpoint_ = 0;
};

// The messaging family, one handler set per owning identity (each with the
// MLS provider of that identity).
class OwnerMessaging final : public qor::runtime::actor::FamilyHandlers {
 public:
  using ProviderFor = std::function<std::shared_ptr<qor::runtime::crypto::mls::provider::MlsCryptoProvider>(
      const std::string& did)>;
  OwnerMessaging(ProviderFor providers, std::shared_ptr<messaging::ContextTransportProvider> transport,
                 messaging::KeyResolver resolver, std::shared_ptr<messaging::DeliverySink> sink,
                 messaging::MessagingHandlers::ReleaseHook release);

  boost::asio::awaitable<qor::runtime::actor::HandlerOutcome> messaging(
      qor::runtime::actor::PerContextState& s, const qor::runtime::actor::ActorDeps& deps,
      qor::runtime::actor::MessagingCommand c) override;

  // After every command, a group moved by another member's commit brings
  // the context's members in line with it (through `lifecycle`); when the
  // commit brought members in, this member announces its pseudonym again
  // (signed with the seed `seed_for` gives), since the newcomers could not
  // read the earlier announcement.
  using SeedFor = std::function<std::optional<util::SecretBytes>(const std::string& did)>;
  void follow_group_changes(std::shared_ptr<lifecycle::LifecycleHandlers> lifecycle, SeedFor seed_for);

 private:
  std::shared_ptr<messaging::MessagingHandlers> handlers_for(const std::string& owner);
  std::shared_ptr<lifecycle::LifecycleHandlers> lifecycle_;
  SeedFor seed_for_;
  ProviderFor providers_;
  std::shared_ptr<messaging::ContextTransportProvider> transport_;
  messaging::KeyResolver resolver_;
  std::shared_ptr<messaging::DeliverySink> sink_;
  messaging::MessagingHandlers::ReleaseHook release_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<messaging::MessagingHandlers>> by_owner_;
};

// Subscribes the routing ids of every context it is told about, on the
// relay or the process hub as the transport stands, and hands each arriving
// blob to `deliver` with its context id. One thread; stopped by `stop` or
// the destructor. Subscriptions follow a change of transport.
//
// A subscription whose delivery queue overflowed (the relay's deliveries
// came faster than they were handed on) is subscribed again from shortly
// before the last moment its queue was seen empty, so that what the relay
// stored meanwhile is fetched; blobs handed on already are not handed twice.
//
// The pump may be destroyed from inside `deliver` (the callback dropping the
// last reference to the pump's owner): the thread then lets go of the pump
// and ends on its own after the callback returns.
class InboundPump {
 public:
  using Deliver = std::function<void(const std::string& context_id, util::Bytes blob)>;
  // Blobs remembered per routing id, so a refetch does not hand one twice.
  static constexpr std::size_t SEEN_PER_ROUTING_ID = 4096;
  // A refetch after an overflow starts this long before the queue was last seen empty.
  static constexpr std::uint64_t REFETCH_SLACK_SECS = 5;
  InboundPump(std::shared_ptr<RoadTransport> transport, Deliver deliver);
  ~InboundPump();
  InboundPump(const InboundPump&) = delete;
  InboundPump& operator=(const InboundPump&) = delete;

  // `since`: the relay time (Unix seconds) after which stored blobs are
  // wanted too: 0 for a member that just joined (every key and announcement
  // sent before), the present for a context that already received.
  // The first routing id is the context's own, which carries the keys,
  // commits and announcements the others' messages need: it is subscribed
  // first, the others only once its stored blobs were handed on, and it is
  // drained first on every round.
  void watch(const std::string& context_id, std::vector<RoutingId> routing_ids, std::uint64_t since);
  void forget(const std::string& context_id);
  // Waits (bounded) until every routing id of the context is subscribed and
  // what was stored there handed on; false when `timeout` passed first or
  // the transport is not a relay.
  bool wait_receiving(const std::string& context_id, std::chrono::milliseconds timeout);
  void stop();
  // Envelopes handed on so far (for tests and reports).
  std::uint64_t handed() const;
  // Subscriptions made again after their delivery queue overflowed.
  std::uint64_t refetches() const;

  // What the pump's thread works on; it outlives the pump while the thread runs.
  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace qor::ffi::context_runtime
