// Snapshot field codecs: economy, rate limits, spending, access keys and the
// governance model and pruning configuration.
#include "runtime/context/state/snapshot_field_codecs.h"

namespace qor::runtime::context::state {

using S = ContextSnapshot;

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

}  // namespace qor::runtime::context::state
