// Snapshot field codecs: membership, roles, trust and the MLS epoch records.
#include "runtime/context/state/snapshot_field_codecs.h"

namespace qor::runtime::context::state {

using S = ContextSnapshot;

template struct compiled_apart<decltype(S::membership)>;
template struct compiled_apart<decltype(S::role_state)>;
template struct compiled_apart<decltype(S::consequence_rules)>;
template struct compiled_apart<decltype(S::participation_cache)>;
template struct compiled_apart<decltype(S::grace_entries)>;
template struct compiled_apart<decltype(S::epoch_coordination_records)>;

}  // namespace qor::runtime::context::state
