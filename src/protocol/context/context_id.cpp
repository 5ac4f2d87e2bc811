#include "protocol/context/context_id.h"

#include "bytes/bytes.h"
#include "primitives/primitives.h"

namespace qor::protocol::context {

RoutingId context_id_bytes(std::string_view context_id) { return primitives::sha256(util::as_bytes(context_id)); }

RoutingId context_routing_id(std::string_view context_id) {
  primitives::Sha256 h;
  h.update(util::as_bytes(CONTEXT_ROUTING_PREFIX));
  h.update(util::as_bytes(context_id));
  return h.finish();
}

RoutingId broadcast_routing_id(std::string_view context_id) { return context_id_bytes(context_id); }

}  // namespace qor::protocol::context
