#include "transport/client/bridge.h"

#include <algorithm>

#include "did/did.h"
#include "primitives/primitives.h"
#include "transport/protocol/bridge_proof.h"

namespace qor::transport::native {

TransportResult<ClientMessage::BridgeRegister> bound_bridge_registration(util::ByteView ed25519_secret,
                                                                         std::string relay_name,
                                                                         std::uint64_t timestamp) {
  if (ed25519_secret.size() != 64)
    return tl::unexpected(TransportError::protocol("bridge registration needs a 64-byte Ed25519 secret key"));
  if (relay_name.empty())
    return tl::unexpected(TransportError::protocol("bridge registration needs the relay's name"));
  ClientMessage::BridgeRegister reg;
  std::copy(ed25519_secret.begin() + 32, ed25519_secret.end(), reg.public_key.begin());
  reg.routing_id = did::did_routing_id(did::did_from_ed25519_public_key(reg.public_key));
  reg.timestamp = timestamp;
  auto signature = primitives::ed25519_sign(
      ed25519_secret, protocol::bridge_registration_message_bound(reg.routing_id, timestamp, relay_name));
  if (!signature || signature->size() != reg.signature.size())
    return tl::unexpected(TransportError::protocol("bridge registration could not be signed"));
  std::copy(signature->begin(), signature->end(), reg.signature.begin());
  reg.target_relay_hint = std::move(relay_name);
  return reg;
}

TransportResult<void> register_bridge(const NativeRelayClient& client, util::ByteView ed25519_secret,
                                      std::uint64_t timestamp, std::string relay_name) {
  auto reg = bound_bridge_registration(ed25519_secret, relay_name.empty() ? client.url() : std::move(relay_name),
                                       timestamp);
  if (!reg) return tl::unexpected(reg.error());
  auto answer = client.send_request(ClientMessage{std::move(*reg)});
  if (!answer) return tl::unexpected(answer.error());
  if (const auto* err = std::get_if<RelayMessage::Err>(&answer->value))
    return tl::unexpected(
        TransportError::send_failed("bridge registration refused: relay error " + std::to_string(err->code) + ": " +
                                    err->msg));
  if (!std::holds_alternative<RelayMessage::Ok>(answer->value))
    return tl::unexpected(TransportError::protocol("unexpected answer to a bridge registration"));
  return {};
}

}  // namespace qor::transport::native
