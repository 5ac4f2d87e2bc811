// Snapshot field codecs: the context parameters, the signers, the executed
// proposals, membership, roles, trust and the MLS epoch records.
#include "runtime/context/state/snapshot_field_codecs.h"

namespace qor::runtime::context::state {

using S = ContextSnapshot;
namespace fc = protocol::field_codecs;

template struct compiled_apart<decltype(S::context_params)>;
template struct compiled_apart<decltype(S::threshold_signers)>;
template struct compiled_apart<decltype(S::executed_proposals), fc::sorted_set_codec>;
template struct compiled_apart<decltype(S::membership)>;
template struct compiled_apart<decltype(S::role_state)>;
template struct compiled_apart<decltype(S::consequence_rules)>;
template struct compiled_apart<decltype(S::participation_cache)>;
template struct compiled_apart<decltype(S::grace_entries)>;
template struct compiled_apart<decltype(S::epoch_coordination_records)>;

}  // namespace qor::runtime::context::state
