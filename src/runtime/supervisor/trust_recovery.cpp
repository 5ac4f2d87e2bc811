#include "runtime/supervisor/trust_recovery.h"

#include "runtime/actor/budget.h"
#include "runtime/crypto/mls/context_key.h"

#include <algorithm>

#include "primitives/primitives.h"
#include "protocol/context/context_id.h"
#include "protocol/envelope/inner.h"

namespace qor::runtime::supervisor::trust_recovery {

namespace asio = boost::asio;
namespace inner = protocol::envelope::inner;

namespace {

bool is_context_id(std::string_view id) {
  return id.size() == 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

asio::awaitable<Result<void>> send_notification_direct(Supervisor& sup, const DirectServices& services,
                                                       const SendNotification& r) {
  if (!services.crypto || !services.transport || !services.clock)
    co_return tl::unexpected(ContextError::not_initialized("recovery_send_notification_direct: providers not attached"));
  if (!is_context_id(r.context_id))
    co_return tl::unexpected(ContextError::invalid_state("recovery notification: context id `" + r.context_id +
                                                         "` is not 64 lower-case hex digits"));
  if (!sup.holds_identity(r.sender_did))
    co_return tl::unexpected(
        ContextError::permission_denied("recovery notification sender " + r.sender_did + " is not held here"));
  auto mls = services.crypto(r.sender_did);
  if (!mls)
    co_return tl::unexpected(ContextError::not_initialized("recovery_send_notification_direct: providers not attached"));

  inner::InnerEnvelopeParams params;
  params.context_id = r.context_id;
  params.sender_did = r.sender_did;
  params.payload = r.payload;
  params.sequence = r.sequence;
  params.timestamp = services.clock->now_millis();
  params.message_type = inner::MessageType::Recovery;
  const util::SecretBytes& key = r.signing_key;
  auto signer = inner::seed_signer(key);
  auto envelope = inner::sign_inner_envelope(params, signer);
  if (!envelope) co_return tl::unexpected(ContextError::crypto(envelope.error().message()));
  const auto routing = protocol::context::context_routing_id(r.context_id);
  auto sealed = mls->seal(crypto::mls::context_id_to_bytes(r.context_id), *envelope, routing, NOTIFICATION_BLOB_TTL);
  if (!sealed) co_return tl::unexpected(sealed.error());
  auto sending = services.transport->send_message(routing, *sealed);
  co_return co_await std::move(sending);
}

template <class T>
std::shared_ptr<T> payload_of(const actor::TrustRecoveryCommand& c) {
  if (auto* p = std::any_cast<std::shared_ptr<T>>(&c.payload)) return *p;
  return nullptr;
}

}  // namespace

asio::awaitable<Result<void>> recovery_notify_contact(Supervisor& sup, const DirectServices& services,
                                                      const NotifyContact& r) {
  if (!sup.holds_identity(r.recovering_did))
    co_return tl::unexpected(
        ContextError::permission_denied("recovering identity " + r.recovering_did + " is not held here"));
  for (const auto& id : sup.actor_ids()) {
    auto asking_recovering = sup.is_member(id, r.recovering_did);
    if (!co_await std::move(asking_recovering)) continue;
    auto asking_contact = sup.is_member(id, r.contact_did);
    if (!co_await std::move(asking_contact)) continue;
    SendNotification send;
    send.context_id = id;
    send.sender_did = r.recovering_did;
    send.payload = r.payload;
    send.signing_key = r.signing_key;
    auto sending = send_notification_direct(sup, services, send);
    co_return co_await std::move(sending);
  }
  co_return tl::unexpected(ContextError::transport("no shared context found between " + r.recovering_did + " and " +
                                                   r.contact_did));
}

asio::awaitable<void> dispatch_trust_recovery_direct(Supervisor& sup, const DirectServices& services,
                                                     actor::TrustRecoveryCommand cmd) {
  if (cmd.operation == OP_SEND_NOTIFICATION) {
    if (auto p = payload_of<SendNotification>(cmd)) {
      auto sending = send_notification_direct(sup, services, *p);
      auto sent = co_await std::move(sending);
      p->signing_key = util::SecretBytes();
      p->reply.send(std::move(sent));
      co_return;
    }
  } else if (cmd.operation == OP_NOTIFY_CONTACT) {
    if (auto p = payload_of<NotifyContact>(cmd)) {
      auto time = services.time ? services.time : std::make_shared<actor::SystemTime>();
      auto body = recovery_notify_contact(sup, services, *p);
      auto bounded = actor::within_budget(*time, CONTACT_BUDGET, std::move(body));
      auto finished = co_await std::move(bounded);
      p->signing_key = util::SecretBytes();
      if (!finished)
        p->reply.send(tl::unexpected(ContextError::transport_timeout(
            "recovery_notify_contact exceeded 30s budget for recovering_did " + p->recovering_did)));
      else
        p->reply.send(std::move(*finished));
      co_return;
    }
  } else if (cmd.operation == OP_CREATE_CHECKPOINT || cmd.operation == OP_COSIGN_CHECKPOINT ||
             cmd.operation == OP_ADVANCE_RECOVERY_EPOCH) {
    if (cmd.refuse) cmd.refuse(ContextError::not_registered(cmd.context_id));
    co_return;
  }
  if (cmd.refuse)
    cmd.refuse(ContextError::invalid_state("trust-recovery command '" + cmd.operation +
                                           "' is unknown or carries a payload of another type"));
}

asio::awaitable<void> dispatch_trust_recovery_command(Supervisor& sup, const DirectServices& services,
                                                      actor::TrustRecoveryCommand cmd) {
  if (cmd.operation != OP_NOTIFY_CONTACT) {
    if (auto handle = sup.lookup(cmd.context_id)) {
      auto refuse = cmd.refuse;
      auto sending = sup.dispatch_via_mailbox(actor::ContextCommand{std::move(cmd)}, *handle);
      auto sent = co_await std::move(sending);
      if (!sent && refuse) refuse(sent.error());
      co_return;
    }
  }
  auto handling = dispatch_trust_recovery_direct(sup, services, std::move(cmd));
  co_await std::move(handling);
}

}  // namespace qor::runtime::supervisor::trust_recovery
