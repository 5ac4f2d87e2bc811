#pragma once
// Trust-recovery commands routed by the supervisor: a command for a context
// with a live actor goes to its mailbox; one for a context without an actor,
// and every contact notification, is handled here directly.
//
// Directly, the commands that need a live actor (checkpoint creation and
// cosignature, recovery-epoch advance) are answered "context not
// registered"; a recovery notification is signed, sealed for the context's
// group and sent to its routing id; a contact notification finds a context
// the recovering identity shares with the contact and sends the notification
// there, within a 30 s budget. Both notifications act only for an identity
// this instance holds; their signing keys are wiped when the command ends.
#include "runtime/supervisor/supervisor.h"

#include "runtime/crypto/mls/provider.h"

#include "bytes/secret_bytes.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qor::runtime::supervisor::trust_recovery {

inline constexpr std::string_view OP_CREATE_CHECKPOINT = "create_governance_checkpoint";
inline constexpr std::string_view OP_COSIGN_CHECKPOINT = "cosign_governance_checkpoint";
inline constexpr std::string_view OP_ADVANCE_RECOVERY_EPOCH = "advance_recovery_epoch";
inline constexpr std::string_view OP_SEND_NOTIFICATION = "recovery_send_notification";
inline constexpr std::string_view OP_NOTIFY_CONTACT = "recovery_notify_contact";

inline constexpr std::uint32_t NOTIFICATION_BLOB_TTL = 300;
inline constexpr actor::Millis CONTACT_BUDGET{30'000};

// The reply of the actor-bound kinds is the actor's; directly they are refused.
struct ActorBound {
  std::function<void(ContextError)> reply;
};
struct SendNotification {
  std::string context_id;  // 64 lower-case hex digits
  std::string sender_did;  // an identity this instance holds
  util::Bytes payload;
  std::uint64_t sequence = 0;
  util::SecretBytes signing_key;  // the sender's Ed25519 seed
  actor::Reply<void> reply;
};
struct NotifyContact {
  std::string recovering_did;  // an identity this instance holds
  std::string contact_did;
  util::Bytes payload;
  util::SecretBytes signing_key;
  actor::Reply<void> reply;
};

// Sends a sealed blob to a routing id.
class RecoveryTransport {
 public:
  virtual ~RecoveryTransport() = default;
  virtual boost::asio::awaitable<Result<void>> send_message(const std::array<std::uint8_t, 32>& routing_id,
                                                            util::ByteView sealed) = 0;
};

struct DirectServices {
  // The MLS provider of an identity held here; none when there is none.
  std::function<std::shared_ptr<crypto::mls::provider::MlsCryptoProvider>(std::string_view did)> crypto;
  std::shared_ptr<RecoveryTransport> transport;
  std::shared_ptr<const clock::Clock> clock;
  std::shared_ptr<actor::TimeSource> time;  // the contact budget; default the steady clock
};

// The command of one kind (the payload travels shared; `refuse` answers it).
template <class Request>
actor::TrustRecoveryCommand command(std::string_view operation, std::string context_id, Request request) {
  auto shared = std::make_shared<Request>(std::move(request));
  actor::TrustRecoveryCommand c;
  c.operation = std::string(operation);
  c.context_id = std::move(context_id);
  c.payload = shared;
  if constexpr (requires { shared->reply.send(Result<void>{}); })
    c.refuse = [shared](ContextError e) { shared->reply.send(tl::unexpected(std::move(e))); };
  else
    c.refuse = [shared](ContextError e) {
      if (shared->reply) shared->reply(std::move(e));
    };
  return c;
}

boost::asio::awaitable<void> dispatch_trust_recovery_command(Supervisor& sup, const DirectServices& services,
                                                             actor::TrustRecoveryCommand cmd);
boost::asio::awaitable<void> dispatch_trust_recovery_direct(Supervisor& sup, const DirectServices& services,
                                                            actor::TrustRecoveryCommand cmd);
// Finds a context with a live actor that both DIDs are members of and sends
// the notification there.
boost::asio::awaitable<Result<void>> recovery_notify_contact(Supervisor& sup, const DirectServices& services,
                                                             const NotifyContact& request);

}  // namespace qor::runtime::supervisor::trust_recovery
