// Snapshot field codecs: routing, cross-context invocations and the string sets.
#include "runtime/context/state/snapshot_field_codecs.h"

namespace qor::runtime::context::state {

using S = ContextSnapshot;
namespace fc = protocol::field_codecs;

template struct compiled_apart<decltype(S::routing)>;
template struct compiled_apart<decltype(S::saga_pending)>;
template struct compiled_apart<decltype(S::xctx_committed_outputs)>;
template struct compiled_apart<decltype(S::xctx_caller_reservations)>;
template struct compiled_apart<decltype(S::xctx_nonce_dedup), nonce_keyed_map_codec>;
template struct compiled_apart<decltype(S::caveat_counters)>;
// read_exclusion_list and revoked_spending_ucan_cids have the same type.
template struct compiled_apart<decltype(S::xctx_committed_invocations), fc::sorted_set_codec>;

}  // namespace qor::runtime::context::state
