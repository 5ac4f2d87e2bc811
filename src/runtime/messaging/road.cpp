#include "runtime/messaging/road.h"

#include "runtime/context/handle.h"
#include "runtime/context/messages.h"

#include "common/log.h"
#include "common/metrics.h"
#include "primitives/primitives.h"
#include "protocol/context/context_id.h"
#include "protocol/crypto/access_keys.h"
#include "protocol/envelope/outer.h"
#include "protocol/envelope/padding.h"
#include "protocol/roles/capability/capability.h"
#include "record/record.h"

#include <chrono>
#include <limits>

namespace qor::runtime::messaging {

namespace asio = boost::asio;
namespace inner = protocol::envelope::inner;
namespace validation = protocol::envelope::validation;
namespace access_keys = protocol::crypto::access_keys;
namespace cap = protocol::context::roles::capability;
using protocol::context::roles::Capability;

namespace {

// Gives the sender's sequence number back unless the message may have left.
class SequenceGuard {
 public:
  SequenceGuard(protocol::context::membership::MembershipState& m, std::string did) : m_(&m), did_(std::move(did)) {}
  SequenceGuard(const SequenceGuard&) = delete;
  SequenceGuard& operator=(const SequenceGuard&) = delete;
  ~SequenceGuard() {
    if (m_ && armed_) m_->rollback_sequence_number(did_);
  }
  // The message may reach a peer from now on: the number stays used.
  void keep() { armed_ = false; }
  // Every hand-off so far was refused before the message left: the number
  // goes back if nothing else is tried.
  void give_back_unless_kept_again() { armed_ = true; }

 private:
  protocol::context::membership::MembershipState* m_;
  std::string did_;
  bool armed_ = true;
};

// A hand-off the transport refused outright (the relay answered with a
// refusal, such as its rate limit, or nothing is connected): the message
// never left. A time-out or a lost connection may have delivered it.
bool refused_before_leaving(const ContextError& e) {
  if (e.kind() == protocol::context::ContextErrorKind::RateLimited) return true;
  if (e.kind() != protocol::context::ContextErrorKind::Transport) return false;
  const auto& text = e.text();
  return text.rfind("send failed: ", 0) == 0 || text == "not connected" || text == NOT_CONFIGURED_SEND;
}

std::string routing_text(const RoutingId& id) {
  std::string out = "[";
  for (std::size_t i = 0; i < id.size(); ++i) out += (i ? ", " : "") + std::to_string(id[i]);
  return out + "]";
}

// "permission denied" for a member without "messages:write"; nothing when it holds it.
std::optional<ContextError> write_refusal(const protocol::context::roles::ContextRoleState& roles,
                                          std::string_view did) {
  const Capability write{cap::MessagesWrite{}};
  if (roles.member_has_capability(did, write)) return std::nullopt;
  if (const auto* suspended = roles.suspended_for(did); suspended && suspended->contains(write))
    return ContextError::permission_denied("member " + std::string(did) + " write access has been revoked");
  return ContextError::permission_denied("member " + std::string(did) + " does not have messages:write capability");
}

// A member may always announce its own pseudonym, whatever its capabilities.
bool is_own_announcement(util::ByteView payload, std::string_view sender) {
  if (!context::is_pseudonym_announcement_payload(payload)) return false;
  auto a = context::decode_pseudonym_announcement(payload);
  return a && a->member_did == sender;
}

Result<util::Bytes> build_encrypted_envelope(const PerContextState& s, const ActorDeps& deps, const Services& svc,
                                             const SendRequest& req, std::uint64_t sequence) {
  std::vector<access_keys::Recipient> recipients;
  for (auto& [did, key] : s.data.access_key_store.get_all(s.context_id)) recipients.emplace_back(did, key);
  auto wrapped = access_keys::wrap_content(req.payload, recipients, s.context_id, req.sender_did, 0, 0);
  if (!wrapped) return tl::unexpected(ContextError::crypto(wrapped.error().message()));
  auto content = record::to_msgpack(*wrapped);
  if (!content) return tl::unexpected(ContextError::crypto("wrapped content serialization: " + content.error().message));

  inner::InnerEnvelopeParams params;
  if (req.provenance_source) params.provenance = inner::Provenance{*req.provenance_source, std::nullopt};
  params.context_id = s.context_id;
  params.sender_did = req.sender_did;
  params.payload = *content;
  params.sequence = sequence;
  params.timestamp = deps.clock->now_millis();
  params.signing_key_id = req.key_id;
  params.message_type = req.message_type;
  const util::SecretBytes& key = *req.signing_key;
  auto signer = inner::seed_signer(key);
  auto envelope = inner::sign_inner_envelope(params, signer);
  if (!envelope) return tl::unexpected(ContextError::crypto(envelope.error().message()));
  const util::Bytes zero_routing(32, 0);
  return svc.mls->seal(s.context_id_bytes, *envelope, zero_routing, SEALED_BLOB_TTL);
}

}  // namespace

std::optional<BlobDigest> sealed_blob_digest(util::ByteView outer_envelope) {
  auto env = protocol::envelope::outer::OuterEnvelope::from_bytes(outer_envelope);
  if (!env) return std::nullopt;
  return primitives::sha256(env->encrypted_blob);
}

Result<std::vector<RoutingId>> fan_out_targets(const PerContextState& s, std::string_view sender_did,
                                               util::ByteView, bool announcement) {
  if (announcement) return std::vector<RoutingId>{protocol::context::context_routing_id(s.context_id)};
  std::vector<RoutingId> out;
  if (const auto* p = std::get_if<context::state::routing::Pseudonymous>(&s.data.routing)) {
    for (const auto& [did, pseudonym] : p->pseudonym_registry)
      if (did != sender_did && pseudonym != p->local_pseudonym) out.push_back(pseudonym);
  }
  if (out.empty() && s.data.membership.size() >= 2)
    return tl::unexpected(ContextError::pseudonym_registry_empty(s.context_id, s.data.membership.size()));
  return out;
}

asio::awaitable<Result<SendOutcome>> send_message(PerContextState& s, const ActorDeps& deps, const Services& svc,
                                                  SendRequest req) {
  if (auto active = context::require_active(s.handle); !active) co_return tl::unexpected(active.error());
  if (const auto& fault = s.data.commit_fault)
    co_return tl::unexpected(ContextError::commit_broadcast_fault(context::state::label(fault->operation),
                                                                  fault->reason, fault->retry_count));
  if (!req.signing_key) co_return tl::unexpected(ContextError::crypto("signing key required for send"));
  if (s.data.broadcast)
    co_return tl::unexpected(ContextError::not_implemented("publishing to a broadcast context is not supported yet"));
  if (s.data.economic_policy || s.data.message_pricing)
    co_return tl::unexpected(
        ContextError::payment("priced sends need a payment adapter for sends, and none is installed"));
  const std::uint64_t now = deps.clock->now_secs();
  const bool announcement = is_own_announcement(req.payload, req.sender_did);
  if (!announcement)
    if (auto refused = write_refusal(s.data.role_state, req.sender_did)) co_return tl::unexpected(*refused);

  auto token = actor::take_hard_rate_limit(s, did::DID::from(req.sender_did), now);
  if (!token) co_return tl::unexpected(ContextError::rate_limited("send", "hard rate limit exceeded for sender"));

  // Heartbeats and checkpoints are not ordered: they take no sequence
  // number, so they never open a gap in the sender's messages.
  const bool sequenced =
      req.message_type != MessageType::Heartbeat && req.message_type != MessageType::ConsistencyCheckpoint;
  std::optional<std::uint64_t> sequence;
  std::optional<SequenceGuard> sequence_guard;
  if (sequenced) {
    sequence = s.data.membership.next_sequence_number(req.sender_did);
    if (!sequence)
      co_return tl::unexpected(
          ContextError::member_not_found("cannot assign sequence: " + req.sender_did + " is not a member"));
    sequence_guard.emplace(s.data.membership, req.sender_did);
  } else {
    if (!s.data.membership.contains(req.sender_did))
      co_return tl::unexpected(ContextError::member_not_found("sender " + req.sender_did + " is not a member"));
    sequence = 0;
  }

  auto targets = fan_out_targets(s, req.sender_did, req.payload, announcement);
  if (!targets) co_return tl::unexpected(targets.error());

  const auto started = std::chrono::steady_clock::now();
  auto sealed = build_encrypted_envelope(s, deps, svc, req, *sequence);
  if (!sealed) co_return tl::unexpected(sealed.error());
  metrics::record_duration("qor_mls_encrypt_duration_seconds", std::chrono::steady_clock::now() - started);
  // Once a hand-off may have reached a peer, the number stays used: handing
  // it out again would make a peer take the next message for a replay. A
  // send every hand-off of which was refused outright never left, and gives
  // its number back, so that receivers do not wait on a gap that can never
  // close. While a hand-off is under way the number counts as used (a send
  // cut off there keeps it).
  bool every_failure_refused = true;

  SendOutcome out;
  out.sequence = *sequence;
  out.sealed = sealed_blob_digest(*sealed).value_or(BlobDigest{});
  std::optional<ContextError> last_error;
  std::vector<RoutingId> pending = *targets;
  for (std::uint32_t round = 0; round < std::max<std::uint32_t>(svc.fan_out_rounds, 1) && !pending.empty(); ++round) {
    std::vector<RoutingId> failed;
    for (const auto& routing_id : pending) {
      if (sequence_guard) sequence_guard->keep();
      auto aw = svc.transport->send_message(routing_id, *sealed);
      auto sent = co_await std::move(aw);
      if (!sent && !refused_before_leaving(sent.error())) every_failure_refused = false;
      if (sequence_guard && out.accepted == 0 && every_failure_refused && !sent)
        sequence_guard->give_back_unless_kept_again();
      if (sent) {
        token->commit();  // the message has left: the token is spent
        ++out.accepted;
        metrics::increment_counter("qor_messages_sent_total");
      } else {
        log::warn(LOG_TARGET, "fan-out send failed",
                  {{"routing_id", routing_text(routing_id)}, {"error", sent.error().to_string()}});
        last_error = sent.error();
        failed.push_back(routing_id);
      }
    }
    pending = std::move(failed);
  }
  if (!targets->empty() && out.accepted == 0) co_return tl::unexpected(*last_error);
  out.unreached = std::move(pending);
  if (!out.unreached.empty())
    log::warn(LOG_TARGET, "message not accepted for every recipient",
              {{"context_id", s.context_id}, {"unreached", static_cast<std::uint64_t>(out.unreached.size())}});
  token->commit();
  if (sequenced) ++s.data.checkpoint_events_since;
  co_return out;
}

// ---------------------------------------------------------------- receive

Result<util::Bytes> verify_and_unwrap(const KeyResolver& resolver, const inner::InnerEnvelope& envelope,
                                      std::string_view sender_did, std::string_view context_id,
                                      std::string_view recipient_did, const access_keys::AccessKey& access_key,
                                      bool sender_is_admin) {
  std::optional<did::PublicKey> key;
  if (resolver) key = resolver(sender_did, envelope.signing_key_id);
  if (!key)
    return tl::unexpected(ContextError::crypto("cannot resolve public key for sender " + std::string(sender_did) +
                                               " verification method " +
                                               std::string(did::to_text(envelope.signing_key_id))));
  auto verified = inner::verify_inner_signature(envelope, util::ByteView(key->data(), key->size()));
  if (!verified) return tl::unexpected(ContextError::crypto(verified.error().message()));
  if (!*verified) return tl::unexpected(ContextError::crypto("inner envelope signature verification failed"));
  auto content = protocol::envelope::padding::strip_padding(envelope.payload);
  if (!content) return tl::unexpected(ContextError::crypto(content.error().message()));
  auto digest = primitives::sha256(*content);
  if (!util::equal_constant_time(util::ByteView(digest.data(), digest.size()),
                                 util::ByteView(envelope.payload_hash.data(), envelope.payload_hash.size())))
    return tl::unexpected(ContextError::crypto("content integrity check failed"));
  if (envelope.message_type == MessageType::Recovery) {
    if (sender_is_admin) return std::move(*content);
    return tl::unexpected(ContextError::permission_denied("only admins can send Recovery-type messages"));
  }
  auto wrapped = record::from_msgpack<access_keys::WrappedContent>(*content, {.depth_budget = 1024});
  if (!wrapped) return tl::unexpected(ContextError::crypto("wrapped content: " + wrapped.error().message));
  auto plain = access_keys::unwrap_content(*wrapped, recipient_did, access_key, context_id, sender_did, 0, 0);
  if (!plain) return tl::unexpected(ContextError::crypto(plain.error().message()));
  return std::move(*plain);
}

namespace {

// The local identity that receives for the context.
std::optional<std::string> local_recipient(const PerContextState& s, const ActorDeps& deps) {
  if (!deps.local_dids) return std::nullopt;
  auto local = deps.local_dids->load();
  if (s.data.membership.contains(s.owner_did) && local->contains(s.owner_did)) return s.owner_did;
  for (const auto& [did, _] : s.data.membership.members())
    if (local->contains(did)) return did;
  return std::nullopt;
}

context::PseudonymTable* registry_of(PerContextState& s) {
  auto* p = std::get_if<context::state::routing::Pseudonymous>(&s.data.routing);
  return p ? &p->pseudonym_registry : nullptr;
}

// Membership and write capability of a message's sender at its delivery.
std::optional<ContextError> delivery_refusal(const PerContextState& s, std::string_view sender,
                                             util::ByteView plaintext) {
  if (!s.data.membership.contains(sender))
    return ContextError::member_not_found("sender " + std::string(sender) + " is not a member of this context");
  if (is_own_announcement(plaintext, sender)) return std::nullopt;
  return write_refusal(s.data.role_state, sender);
}

// A message released from the reorder buffer: dropped silently when its
// sender may no longer write; otherwise recorded and delivered.
void deliver_released(PerContextState& s, const Services& svc, ReceiveOrder& order,
                      validation::BufferedMessage& m) {
  if (delivery_refusal(s, m.sender_did, m.plaintext)) return;
  order.tracker.advance(s.context_id, m.sender_did, m.envelope.sequence, m.envelope.timestamp);
  auto ingested = context::ingest_pseudonym_announcement(m.plaintext, m.sender_did, s.context_id, registry_of(s));
  if (auto* recorded = std::get_if<context::announcement::Recorded>(&ingested)) {
    order.emitted.push_back(
        protocol::context::event::PseudonymAnnounced{did::DID::from(recorded->member_did), recorded->pseudonym});
  } else if (std::holds_alternative<context::announcement::NotAnnouncement>(ingested)) {
    order.emitted.push_back(protocol::context::event::MessageReceived{did::DID::from(m.sender_did), m.plaintext});
    if (svc.sink) svc.sink->deliver(s.context_id, m.sender_did, std::move(m.plaintext));
  }
  ++s.data.checkpoint_events_since;
}

void deliver_gaps(PerContextState& s, const Services& svc, ReceiveOrder& order,
                  std::vector<validation::ReleasedGap> gaps) {
  for (auto& gap : gaps) {
    log::info(LOG_TARGET, "sequence gap closed",
              {{"context_id", s.context_id},
               {"sender_did", gap.gap.sender_did},
               {"expected_sequence", gap.gap.expected_sequence},
               {"first_delivered_sequence", gap.gap.first_delivered_sequence},
               {"reason", std::string(validation::to_text(gap.gap.reason))}});
    order.emitted.push_back(protocol::context::event::SequenceGapDetected{
        did::DID::from(gap.gap.sender_did), gap.gap.expected_sequence, gap.gap.first_delivered_sequence,
        std::string(validation::to_text(gap.gap.reason))});
    for (auto& m : gap.messages) deliver_released(s, svc, order, m);
  }
}

void drain_successors(PerContextState& s, const Services& svc, ReceiveOrder& order, std::string_view sender,
                      std::uint64_t sequence) {
  if (sequence == std::numeric_limits<std::uint64_t>::max()) return;
  auto next = order.buffer.drain_consecutive(s.context_id, sender, sequence + 1);
  for (auto& m : next) deliver_released(s, svc, order, m);
}

}  // namespace

std::size_t held_messages(ReceiveOrder& order, std::string_view context_id) {
  std::size_t n = 0;
  for (auto it = order.holding.begin(); it != order.holding.end();) {
    auto k = order.buffer.held(context_id, *it);
    if (k == 0) {
      it = order.holding.erase(it);
    } else {
      n += k;
      ++it;
    }
  }
  return n;
}

asio::awaitable<std::size_t> release_timed_out(PerContextState& s, const ActorDeps& deps, const Services& svc,
                                               ReceiveOrder& order) {
  auto gaps = order.buffer.drain_timed_out(deps.clock->now_millis(), order.tracker);
  std::size_t n = 0;
  for (const auto& g : gaps) n += g.messages.size();
  deliver_gaps(s, svc, order, std::move(gaps));
  co_return n;
}

asio::awaitable<Result<DeliverOutcome>> deliver_incoming(PerContextState& s, const ActorDeps& deps,
                                                         const Services& svc, ReceiveOrder& order,
                                                         util::ByteView blob) {
  if (auto active = context::require_active(s.handle); !active) co_return tl::unexpected(active.error());
  auto recipient = local_recipient(s, deps);
  if (!recipient) co_return tl::unexpected(ContextError::crypto("no local member found in this context"));
  std::optional<access_keys::AccessKey> access_key;
  if (const auto* k = s.data.access_key_store.get(s.context_id, *recipient)) access_key = *k;

  const auto started = std::chrono::steady_clock::now();
  auto opened = svc.mls->open(s.context_id_bytes, s.context_id, blob);
  if (!opened) co_return tl::unexpected(opened.error());
  metrics::record_duration("qor_mls_decrypt_duration_seconds", std::chrono::steady_clock::now() - started);
  if (std::holds_alternative<crypto::mls::provider::Handshake>(*opened)) co_return outcome::Processed{};
  if (auto* management = std::get_if<crypto::mls::provider::Management>(&*opened)) {
    log::debug(LOG_TARGET, "received MLS-wrapped management message",
               {{"sender_did", management->sender_did}, {"context_id", s.context_id}});
    auto stored =
        svc.mls->process_incoming_sender_key(s.context_id_bytes, management->sender_did, management->payload);
    if (!stored) co_return tl::unexpected(stored.error());
    co_return outcome::Processed{};
  }
  auto& app = std::get<crypto::mls::provider::OpenedEnvelope>(*opened);
  const auto& env = app.envelope;
  const std::string& sender = app.sender_did;
  if (env.context_id != s.context_id)
    co_return tl::unexpected(ContextError::crypto("inner envelope context_id mismatch: expected " + s.context_id +
                                                  ", got " + env.context_id));
  if (env.sender_did != sender)
    co_return tl::unexpected(ContextError::crypto("inner envelope sender_did mismatch: MLS says " + sender +
                                                  ", envelope says " + env.sender_did));
  const bool admin = env.message_type == MessageType::Recovery &&
                     s.data.role_state.member_has_capability(sender, Capability{cap::ContextClose{}});
  if (!access_key)
    co_return tl::unexpected(
        ContextError::crypto("no access key for " + *recipient + " in context " + s.context_id));
  auto plaintext = verify_and_unwrap(svc.key_resolver, env, sender, s.context_id, *recipient, *access_key, admin);
  if (!plaintext) co_return tl::unexpected(plaintext.error());

  if (env.message_type == MessageType::ConsistencyCheckpoint) {
    if (!s.data.membership.contains(sender))
      co_return tl::unexpected(
          ContextError::member_not_found("sender " + sender + " is not a member of this context"));
    auto checkpoint = context::open_checkpoint_message(*plaintext, sender);
    if (!checkpoint) co_return tl::unexpected(checkpoint.error());
    co_return outcome::Processed{};
  }
  if (env.message_type == MessageType::Heartbeat) co_return outcome::HeartbeatReceived{};

  // Time window.
  const std::uint64_t now = deps.clock->now_millis();
  const std::uint64_t latest =
      now > std::numeric_limits<std::uint64_t>::max() - FUTURE_TOLERANCE_MS ? std::numeric_limits<std::uint64_t>::max()
                                                                            : now + FUTURE_TOLERANCE_MS;
  if (env.timestamp > latest)
    co_return tl::unexpected(ContextError::crypto("timestamp in future: envelope=" + std::to_string(env.timestamp) +
                                                  ", local=" + std::to_string(now) + ", tolerance=300000ms"));
  if (env.timestamp < now && now - env.timestamp > MAX_AGE_MS)
    co_return tl::unexpected(ContextError::crypto("timestamp too old: envelope=" + std::to_string(env.timestamp) +
                                                  ", local=" + std::to_string(now) + ", max_age=604800000ms"));
  // A sender this receive order has not seen yet (we joined after it had
  // sent, or this instance restarted) starts at its first message here: the
  // numbers before it were never ours to read, and waiting for them would
  // hold every first message for the whole gap timeout. Replays are refused
  // below this layer, by the sender-key frame window that survives restarts.
  if (env.sequence > 1 && !order.tracker.expected_sequence(s.context_id, sender))
    order.tracker.advance(s.context_id, sender, env.sequence - 1, env.timestamp);
  auto place = order.tracker.validate(env);
  if (!place) co_return tl::unexpected(ContextError::crypto(place.error().message()));

  deliver_gaps(s, svc, order, order.buffer.drain_timed_out(now, order.tracker));

  if (*place) {
    order.holding.insert(sender);
    validation::BufferedMessage held{env, sender, std::move(*plaintext), now};
    if (auto full = order.buffer.buffer(std::move(held))) {
      full->gap.expected_sequence = order.tracker.expected_sequence(s.context_id, sender).value_or(1);
      std::vector<validation::ReleasedGap> gaps;
      gaps.push_back(std::move(*full));
      deliver_gaps(s, svc, order, std::move(gaps));
    }
    co_return outcome::Processed{};
  }

  if (auto active = context::require_active(s.handle); !active) co_return tl::unexpected(active.error());
  if (auto refused = delivery_refusal(s, sender, *plaintext)) co_return tl::unexpected(*refused);
  auto ingested = context::ingest_pseudonym_announcement(*plaintext, sender, s.context_id, registry_of(s));
  if (auto* rejected = std::get_if<context::announcement::Rejected>(&ingested))
    co_return tl::unexpected(ContextError::permission_denied(rejected->reason));
  order.tracker.advance(s.context_id, sender, env.sequence, env.timestamp);
  ++s.data.checkpoint_events_since;
  if (auto* recorded = std::get_if<context::announcement::Recorded>(&ingested)) {
    order.emitted.push_back(
        protocol::context::event::PseudonymAnnounced{did::DID::from(recorded->member_did), recorded->pseudonym});
    drain_successors(s, svc, order, sender, env.sequence);
    co_return outcome::Processed{};
  }
  order.emitted.push_back(protocol::context::event::MessageReceived{did::DID::from(sender), *plaintext});
  outcome::Delivered delivered{sender, *plaintext};
  if (svc.sink) svc.sink->deliver(s.context_id, sender, std::move(*plaintext));
  metrics::increment_counter("qor_messages_received_total");
  drain_successors(s, svc, order, sender, env.sequence);
  co_return delivered;
}

}  // namespace qor::runtime::messaging
