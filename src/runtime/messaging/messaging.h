#pragma once
// The messaging command family of the context actor: one object per
// instance, installed in the messaging slot of the actor's family handlers.
// It holds the instance's messaging services and the receive order of every
// context it serves.
//
// Each command travels as a `MessagingCommand` whose payload is a shared
// pointer to one of the records below; build them with `make_command`, which
// also lets the router answer a command no handler serves.
//
// Held messages are released by a timer as well as by later messages: when a
// delivery leaves messages held, the family asks its release hook (set by
// whoever routes commands to the actors) to send the context a release
// command once the gap has had its time.
#include "runtime/messaging/road.h"

#include "runtime/actor/deps.h"

#include "protocol/context/receive_buffer.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace qor::runtime::messaging {

using actor::Reply;

namespace command {
inline constexpr std::string_view SEND_MESSAGE = "send_message";
inline constexpr std::string_view DELIVER_INCOMING = "deliver_incoming";
inline constexpr std::string_view SEND_PSEUDONYM_ANNOUNCEMENT = "send_pseudonym_announcement";
inline constexpr std::string_view RELEASE_HELD = "release_held";
inline constexpr std::string_view DRAIN_EVENTS = "drain_events";
inline constexpr std::string_view DRAIN_EQUIVOCATION_ALERTS = "drain_equivocation_alerts";
inline constexpr std::string_view REPORT_DEGRADED_MODE = "report_degraded_mode";
inline constexpr std::string_view SEND_HEARTBEAT = "send_heartbeat";

struct SendMessage {
  SendRequest request;
  Reply<SendOutcome> reply;
};
struct DeliverIncoming {
  util::Bytes blob;
  Reply<DeliverOutcome> reply;
};
// Announces the member's own pseudonym to the context (pseudonymous routing
// only; elsewhere nothing is sent). A failed send is logged, not replied.
struct SendPseudonymAnnouncement {
  std::string member_did;
  util::SecretBytes signing_key;
  did::SigningKeyId key_id = did::SigningKeyId::Active;
  Reply<void> reply;
};
// Delivers the held messages whose gap has timed out; replies their number.
struct ReleaseHeld {
  Reply<std::uint64_t> reply;
};
// The context's queued events (MessageSent, MessageReceived,
// SequenceGapDetected, PseudonymAnnounced, DegradedMode, ...), oldest
// first; the queue is left empty.
struct DrainEvents {
  Reply<std::vector<protocol::context::ContextEvent>> reply;
};
// Only the EquivocationDetected alerts; every other event stays queued.
struct DrainEquivocationAlerts {
  Reply<std::vector<protocol::context::ContextEvent>> reply;
};
// A peer speaks another minor version of the wire: queues DegradedMode when
// `report` is set, nothing otherwise.
struct ReportDegradedMode {
  bool report = false;
  std::uint8_t local_minor = 0;
  std::uint8_t remote_minor = 0;
  std::vector<std::string> unsupported_features;
  Reply<void> reply;
};
// Tells the other members this one is alive: a Heartbeat message, which
// takes no sequence number; needs "messages:write" like any message.
struct SendHeartbeat {
  std::string member_did;
  util::SecretBytes signing_key;
  did::SigningKeyId key_id = did::SigningKeyId::Active;
  Reply<void> reply;
};
}  // namespace command

actor::MessagingCommand make_command(std::string context_id, command::SendMessage c);
actor::MessagingCommand make_command(std::string context_id, command::DeliverIncoming c);
actor::MessagingCommand make_command(std::string context_id, command::SendPseudonymAnnouncement c);
actor::MessagingCommand make_command(std::string context_id, command::ReleaseHeld c);
actor::MessagingCommand make_command(std::string context_id, command::DrainEvents c);
actor::MessagingCommand make_command(std::string context_id, command::DrainEquivocationAlerts c);
actor::MessagingCommand make_command(std::string context_id, command::ReportDegradedMode c);
actor::MessagingCommand make_command(std::string context_id, command::SendHeartbeat c);

class MessagingHandlers final : public actor::FamilyHandlers {
 public:
  using ReleaseHook = std::function<void(std::string context_id)>;

  explicit MessagingHandlers(Services services) : services_(std::move(services)) {}

  boost::asio::awaitable<actor::HandlerOutcome> messaging(PerContextState& s, const ActorDeps& deps,
                                                          actor::MessagingCommand c) override;

  void set_release_hook(ReleaseHook hook);
  const Services& services() const { return services_; }
  // Messages held for the context (all senders), as of the end of the
  // context's last delivery or release.
  std::size_t held(std::string_view context_id);

 private:
  // The digests of what this instance sent lately, so that a relay's echo
  // of our own message is dropped before anyone tries to open it.
  static constexpr std::size_t ECHO_MEMORY = 4096;
  struct Order {
    ReceiveOrder order;
    bool timer_armed = false;
    std::atomic<std::size_t> held{0};  // read from any thread
    std::deque<BlobDigest> sent_order;
    std::set<BlobDigest> sent;
    protocol::context::membership::ReceiveBuffer events;  // the context's queued events (1000 at most)
    void remember(const BlobDigest& d);
  };
  // Moves events into the context's queue (the oldest dropped past its size).
  static void queue_events(PerContextState& s, Order& o, std::vector<protocol::context::ContextEvent> events);
  // The context's order; on first use read back from what the MLS provider
  // restored with the context's crypto state.
  Order& order_for(const PerContextState& s, const ActorDeps& deps);
  // Hands the order to the MLS provider, which saves it with the crypto state.
  void save_order(const PerContextState& s, Order& o);
  void arm_release_timer(const std::string& context_id, const ActorDeps& deps, Order& o);

  Services services_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Order>, std::less<>> orders_;
  ReleaseHook release_hook_;
};

}  // namespace qor::runtime::messaging
