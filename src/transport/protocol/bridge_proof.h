#pragma once
// The bytes a bridge registration's Ed25519 signature covers, built the same
// way by the client that signs and the relay that checks:
//   unbound: "QOR-BRIDGE-REGISTER-V1:" || routing id || timestamp (8 bytes BE)
//   bound:   "QOR-BRIDGE-REGISTER-V2:" || routing id || timestamp (8 bytes BE)
//            || the relay's name as sent in `target_relay_hint` (UTF-8, to the end)
// A bound proof is worth nothing at a relay that does not answer to that name,
// so a relay that sees it cannot replay it to another.
#include <cstdint>
#include <string_view>

#include "bytes/bytes.h"
#include "transport/protocol/protocol.h"

namespace qor::transport::native::protocol {

util::Bytes bridge_registration_message(const Id32& routing_id, std::uint64_t timestamp);
util::Bytes bridge_registration_message_bound(const Id32& routing_id, std::uint64_t timestamp,
                                              std::string_view relay_name);

}  // namespace qor::transport::native::protocol
