#pragma once
// The two roads of a context's messages, run by its actor inside the
// messaging handlers with exclusive use of the context state.
//
// Send: checks (state, commit fault, signing key, write capability, hard
// rate limit), sequence number, recipients, one signature and one seal, then
// the fan-out to every routing id, retrying the recipients a round refused.
// What a failed send took is given back by guards, so a send cut off by its
// budget gives it back too; only the sequence number stays used once the
// sealed message was handed to the transport (a peer may hold it).
//
// Receive: open, match the envelope with the context and the MLS sender,
// verify the signature with the sender's resolved key, check padding and
// payload hash, unwrap the content, then the time window and the per-sender
// order (sequence tracker and reorder buffer) before membership, capability
// and delivery to the sink.
#include "runtime/messaging/transport.h"

#include "runtime/actor/deps.h"
#include "runtime/crypto/mls/provider.h"

#include "bytes/secret_bytes.h"
#include "did/did.h"
#include "protocol/context/context_event.h"
#include "protocol/envelope/inner.h"
#include "protocol/envelope/validation.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace qor::runtime::messaging {

using actor::ActorDeps;
using actor::PerContextState;
using protocol::envelope::inner::MessageType;

inline constexpr std::string_view LOG_TARGET = "qor_runtime::context::messaging_helpers";
inline constexpr std::uint64_t FUTURE_TOLERANCE_MS = 300'000;
inline constexpr std::uint64_t MAX_AGE_MS = 604'800'000;
inline constexpr std::uint32_t SEALED_BLOB_TTL = 300;
// Rounds of the fan-out: the first try and the retries of failed recipients.
inline constexpr std::uint32_t FAN_OUT_ROUNDS = 3;

// (DID text, key id) -> the DID's Ed25519 public key, when it can be found.
using KeyResolver = std::function<std::optional<did::PublicKey>(std::string_view did, did::SigningKeyId key_id)>;

// Where delivered application messages go: the sender and the original
// payload bytes, once each and in each sender's order.
class DeliverySink {
 public:
  virtual ~DeliverySink() = default;
  virtual void deliver(std::string_view context_id, std::string_view sender_did, util::Bytes payload) = 0;
};

struct Services {
  std::shared_ptr<crypto::mls::provider::MlsCryptoProvider> mls;
  std::shared_ptr<ContextTransportProvider> transport;
  KeyResolver key_resolver;
  std::shared_ptr<DeliverySink> sink;  // none: delivered messages are only returned
  std::uint32_t fan_out_rounds = FAN_OUT_ROUNDS;
};

struct SendRequest {
  std::string sender_did;
  util::Bytes payload;
  // The 32-byte Ed25519 seed (or the 64-byte secret key) that signs.
  std::optional<util::SecretBytes> signing_key;
  did::SigningKeyId key_id = did::SigningKeyId::Active;
  std::optional<std::string> provenance_source;
  MessageType message_type = MessageType::Content;
};

using BlobDigest = std::array<std::uint8_t, 32>;

// SHA-256 of the encrypted blob an outer envelope carries (what stays the
// same however a relay re-addresses it); nothing when the bytes are not one.
std::optional<BlobDigest> sealed_blob_digest(util::ByteView outer_envelope);

struct SendOutcome {
  std::uint64_t sequence = 0;  // 0 for a message that takes no sequence number (heartbeats, checkpoints)
  BlobDigest sealed{};          // sealed_blob_digest of what was sent
  std::size_t accepted = 0;    // routing ids the transport accepted the message for
  std::vector<RoutingId> unreached;  // routing ids still refused after every round
};

namespace outcome {
struct Delivered {
  std::string sender_did;
  util::Bytes payload;
};
struct HeartbeatReceived {};
struct Processed {};
}  // namespace outcome
using DeliverOutcome = std::variant<outcome::Delivered, outcome::HeartbeatReceived, outcome::Processed>;

// The receive order of one context: per-sender sequence tracking and the
// messages held until their gap closes.
struct ReceiveOrder {
  protocol::envelope::validation::SequenceTracker tracker;
  protocol::envelope::validation::ReorderBuffer buffer;
  std::set<std::string, std::less<>> holding;  // senders that may have messages held
  // The context events of the last delivery or release, in order
  // (MessageReceived, SequenceGapDetected, PseudonymAnnounced); not saved.
  std::vector<protocol::context::ContextEvent> emitted;
};

// The receive order as saved with the context's crypto state, and read back
// (empty bytes: a context that has received nothing yet).
Result<util::Bytes> save_receive_order(const ReceiveOrder& order);
Result<ReceiveOrder> load_receive_order(util::ByteView saved);

// Messages held for the context, all senders together.
std::size_t held_messages(ReceiveOrder& order, std::string_view context_id);

boost::asio::awaitable<Result<SendOutcome>> send_message(PerContextState& s, const ActorDeps& deps,
                                                         const Services& svc, SendRequest request);

// The routing ids a message of the context goes to, or the error that
// refuses the send (several members, none announced).
Result<std::vector<RoutingId>> fan_out_targets(const PerContextState& s, std::string_view sender_did,
                                               util::ByteView payload, bool announcement);

boost::asio::awaitable<Result<DeliverOutcome>> deliver_incoming(PerContextState& s, const ActorDeps& deps,
                                                                const Services& svc, ReceiveOrder& order,
                                                                util::ByteView blob);

// Releases the gaps of the context that have waited their time, delivering
// what they held; the number of messages delivered.
boost::asio::awaitable<std::size_t> release_timed_out(PerContextState& s, const ActorDeps& deps, const Services& svc,
                                                      ReceiveOrder& order);

// The signature, padding, hash and content checks of an opened envelope: the
// plaintext, or the crypto or permission error.
Result<util::Bytes> verify_and_unwrap(const KeyResolver& resolver,
                                      const protocol::envelope::inner::InnerEnvelope& envelope,
                                      std::string_view sender_did, std::string_view context_id,
                                      std::string_view recipient_did,
                                      const protocol::crypto::access_keys::AccessKey& access_key,
                                      bool sender_is_admin);

}  // namespace qor::runtime::messaging
