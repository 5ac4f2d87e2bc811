#pragma once
// The 32-byte values derived from a context's text id. The id is hashed as
// the text it is, never hex-decoded: "ab.." in upper and lower case are two
// different ids with two different routing ids.
#include <array>
#include <cstdint>
#include <string_view>

namespace qor::protocol::context {

using RoutingId = std::array<std::uint8_t, 32>;

// Hashed in front of the id for the routing id of an encrypted context.
inline constexpr std::string_view CONTEXT_ROUTING_PREFIX = "qor:context-routing:";

// SHA-256 of the id's bytes: the 32-byte form of an id that is not 64
// lower-case hex digits.
RoutingId context_id_bytes(std::string_view context_id);

// SHA-256 of "qor:context-routing:" followed by the id: where relays route the
// traffic of an encrypted context.
RoutingId context_routing_id(std::string_view context_id);

// SHA-256 of the id alone (equal to context_id_bytes): where relays route
// the traffic of a broadcast context.
RoutingId broadcast_routing_id(std::string_view context_id);

}  // namespace qor::protocol::context
