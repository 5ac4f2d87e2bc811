#include "protocol/context/context_id.h"

#include "bytes/bytes.h"
#include "primitives/primitives.h"

namespace qor::protocol::context {

namespace {
util::ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace

RoutingId context_id_bytes(std::string_view context_id) { return primitives::sha256(bytes_of(context_id)); }

RoutingId context_routing_id(std::string_view context_id) {
  primitives::Sha256 h;
  h.update(bytes_of(CONTEXT_ROUTING_PREFIX));
  h.update(bytes_of(context_id));
  return h.finish();
}

RoutingId broadcast_routing_id(std::string_view context_id) { return context_id_bytes(context_id); }

}  // namespace qor::protocol::context
