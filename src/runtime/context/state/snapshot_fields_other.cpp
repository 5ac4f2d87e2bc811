// Snapshot field codecs: economy, rate limits, spending, access keys, the
// governance model and pruning configuration, outlets, broadcast, pending
// changes and commits, migration, routing and cross-context invocations.
#include "runtime/context/state/snapshot_field_codecs.h"

namespace qor::runtime::context::state {

using S = ContextSnapshot;
namespace fc = protocol::field_codecs;

template struct compiled_apart<decltype(S::economic_policy)>;
template struct compiled_apart<decltype(S::governance_model_config)>;
template struct compiled_apart<decltype(S::pruning_policy)>;
template struct compiled_apart<decltype(S::budget_tracker)>;
template struct compiled_apart<decltype(S::message_pricing)>;
template struct compiled_apart<decltype(S::hard_rate_limit_config)>;
// spending_nonce_tracker_state has the same type.
template struct compiled_apart<decltype(S::hard_rate_limit_state)>;
template struct compiled_apart<decltype(S::velocity_tracker_state)>;
template struct compiled_apart<decltype(S::cooldown_until)>;
template struct compiled_apart<decltype(S::proposal_timestamps)>;
template struct compiled_apart<decltype(S::access_key_store)>;
template struct compiled_apart<decltype(S::registered_outlets)>;
template struct compiled_apart<decltype(S::outlet_interfaces)>;
template struct compiled_apart<decltype(S::broadcast)>;
template struct compiled_apart<decltype(S::pending_ceiling_modification)>;
template struct compiled_apart<decltype(S::pending_economic_policy_change)>;
template struct compiled_apart<decltype(S::pending_commits)>;
template struct compiled_apart<decltype(S::commit_fault)>;
template struct compiled_apart<decltype(S::migration_state)>;
template struct compiled_apart<decltype(S::routing)>;
template struct compiled_apart<decltype(S::saga_pending)>;
template struct compiled_apart<decltype(S::xctx_committed_outputs)>;
template struct compiled_apart<decltype(S::xctx_caller_reservations)>;
template struct compiled_apart<decltype(S::xctx_nonce_dedup), nonce_keyed_map_codec>;
template struct compiled_apart<decltype(S::caveat_counters)>;
// read_exclusion_list and revoked_spending_ucan_cids have the same type.
template struct compiled_apart<decltype(S::xctx_committed_invocations), fc::sorted_set_codec>;

}  // namespace qor::runtime::context::state
