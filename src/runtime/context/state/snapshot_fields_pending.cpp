// Snapshot field codecs: pending changes and commits, the commit fault and migration.
#include "runtime/context/state/snapshot_field_codecs.h"

namespace qor::runtime::context::state {

using S = ContextSnapshot;

template struct compiled_apart<decltype(S::pending_ceiling_modification)>;
template struct compiled_apart<decltype(S::pending_economic_policy_change)>;
template struct compiled_apart<decltype(S::pending_commits)>;
template struct compiled_apart<decltype(S::commit_fault)>;
template struct compiled_apart<decltype(S::migration_state)>;

}  // namespace qor::runtime::context::state
