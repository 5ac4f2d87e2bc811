#pragma once
// Governance state pieces rebuilt from parameters or from a persisted
// snapshot: the check of a context's governance model before a context is
// created or joined, and the epoch grace store restored from a snapshot.
#include <string_view>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "mls/epoch_grace/epoch_grace.h"
#include "protocol/context/creation_error.h"
#include "protocol/params/governance_model.h"
#include "runtime/context/state/snapshot.h"

namespace qor::runtime::context::state {

inline constexpr std::string_view STATE_LOG_TARGET = "qor_runtime::context::state";

// SingleAdmin always passes; Majority and Unanimity need voters; Threshold
// needs signers and 1 <= threshold <= signers. Failure: "context creation
// failed: {detail}". Repeated DIDs are not looked for here.
tl::expected<void, protocol::context::builder::ContextCreationError> validate_governance_model(
    const protocol::context::params::GovernanceModel& model);

struct RestoredGraceStore {
  mls::epoch_grace::EpochGraceStore store;
  bool needs_reconnect = false;
};

// The snapshot's grace entries loaded into a fresh store. An entry for an
// epoch newer than the snapshot's mls_epoch means the saved state does not
// hang together: nothing is loaded, a warning is logged and the context is
// marked for reconnection. Otherwise the flag is the snapshot's own.
RestoredGraceStore restore_grace_store_from_snapshot(std::string_view context_id, const ContextSnapshot& snapshot,
                                                     clock::SharedClock clock = clock::system_clock());

}  // namespace qor::runtime::context::state
