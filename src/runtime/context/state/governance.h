#pragma once
// Governance state pieces rebuilt from parameters or from a persisted
// snapshot: the check of a context's governance model before a context is
// created or joined, the governance engine built for a new context or rebuilt
// from a snapshot, and the epoch grace store restored from a snapshot.
#include <memory>
#include <optional>
#include <string_view>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "mls/epoch_grace/epoch_grace.h"
#include "protocol/context/context_error.h"
#include "protocol/context/creation_error.h"
#include "protocol/governance/engine.h"
#include "protocol/governance/engine_state.h"
#include "protocol/params/governance_model.h"
#include "runtime/context/state/snapshot.h"

namespace qor::runtime::context::state {

inline constexpr std::string_view STATE_LOG_TARGET = "qor_runtime::context::state";

// SingleAdmin always passes; Majority and Unanimity need voters; Threshold
// needs signers and 1 <= threshold <= signers. Failure: "context creation
// failed: {detail}". Repeated DIDs are not looked for here.
tl::expected<void, protocol::context::builder::ContextCreationError> validate_governance_model(
    const protocol::context::params::GovernanceModel& model);

// Voting windows and participation floor of a new context's engine.
inline constexpr std::uint64_t DEFAULT_THRESHOLD_WINDOW_SECS = 86'400;
inline constexpr std::uint64_t DEFAULT_MAJORITY_WINDOW_SECS = 86'400;
inline constexpr std::uint32_t DEFAULT_MAJORITY_MIN_PARTICIPATION_BPS = 5'000;
inline constexpr std::uint64_t DEFAULT_UNANIMITY_WINDOW_SECS = 172'800;
// The admin of a single-admin engine restored without one.
inline constexpr std::string_view UNKNOWN_ADMIN_DID = "did:dht:unknown";

using EngineBox = std::unique_ptr<protocol::context::governance::GovernanceEngine>;

// The engine of a new context (creation, or a join from a Welcome):
// SingleAdmin for `admin`; Threshold with the model's signers and threshold,
// a 86,400 s window; Majority with the model's voters, 86,400 s and a 5,000
// bps floor; Unanimity with the model's voters, 172,800 s. A model the engine
// cannot run (no signers, no voters, a threshold out of range) is refused:
// "context creation failed: {governance error}". Never a single-admin engine
// in place of another model.
tl::expected<EngineBox, protocol::context::builder::ContextCreationError> create_governance_engine(
    const protocol::context::params::GovernanceModel& model, const did::DID& admin,
    protocol::context::governance::KeyResolver key_resolver);

// The engine of a restored or imported context.
// - With a stored configuration: that engine. Majority and Unanimity take
//   the parameters' voters when the parameters name the same model, else the
//   current members' DIDs in ascending order.
// - Without one: the engine of the parameters' model as a new context would
//   build it; for SingleAdmin the admin is the smallest DID among members in
//   role "admin", or "did:dht:unknown" when none is. A snapshot never turns a
//   voting context into a single-admin one.
// - `saved`: the engine's own saved state (pending proposals and their
//   votes, the voter list as departures left it); when given, it must name
//   the same configuration, and its voters and proposals are taken.
// A refusal: "creation failed: {governance error}".
tl::expected<EngineBox, protocol::context::ContextError> restore_governance_engine_from_snapshot(
    const ContextSnapshot& snapshot, protocol::context::governance::KeyResolver key_resolver,
    const std::optional<protocol::context::governance::GovernanceEngineState>& saved = std::nullopt);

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
