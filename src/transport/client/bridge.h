#pragma once
// Claiming a bridge routing id at a relay: the registration proves control of
// the Ed25519 key whose did:dht DID routes there. The proof is bound to the
// relay it is sent to (signed "QOR-BRIDGE-REGISTER-V2:" with the relay's name
// in `target_relay_hint`), so the relay cannot replay it to another relay.
#include <cstdint>
#include <string>

#include "bytes/bytes.h"
#include "transport/client/client.h"
#include "transport/protocol/transport_error.h"

namespace qor::transport::native {

// The registration of `ed25519_secret`'s key (the 64-byte libsodium form:
// seed, then public key) for its own routing id, bound to `relay_name`, at
// `timestamp` (Unix seconds; relays take 60 s either way). An empty relay
// name or a secret of another length is refused.
TransportResult<ClientMessage::BridgeRegister> bound_bridge_registration(util::ByteView ed25519_secret,
                                                                         std::string relay_name,
                                                                         std::uint64_t timestamp);

// Sends a bound registration over `client` and waits for the relay's answer.
// The relay's name defaults to the URL the client connected to (what a relay
// lists in its bridge relay names). An ERR answer is a SendFailed error
// naming the relay's code and text.
TransportResult<void> register_bridge(const NativeRelayClient& client, util::ByteView ed25519_secret,
                                      std::uint64_t timestamp, std::string relay_name = {});

}  // namespace qor::transport::native
