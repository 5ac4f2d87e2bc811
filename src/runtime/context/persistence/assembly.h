#pragma once
// A context's whole state as one ContextSnapshot, in the three forms the
// runtime writes: the plain snapshot (no event-log root, no MLS state), the
// persist form (plus the exported MLS state) and, in export_import.h, the
// export form. The actor's live state hands over its fields through
// SnapshotSource; the assembly fixes the fields that only it decides.
#include <array>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "bytes/secret_bytes.h"
#include "protocol/context/broadcast_context.h"
#include "protocol/context/context_error.h"
#include "protocol/context/creation_error.h"
#include "protocol/context_params/context_params.h"
#include "protocol/governance/engine_state.h"
#include "runtime/context/state/snapshot.h"

namespace qor::runtime::context::persistence {

using protocol::context::ContextError;
using state::ContextSnapshot;

inline constexpr std::string_view MESSAGING_TARGET = "qor_runtime::context::messaging_helpers";

// The live state of one context, copied out deep (tables cloned, shared
// trackers read each under its own lock, one after the other).
class SnapshotSource {
 public:
  virtual ~SnapshotSource() = default;
  virtual ContextSnapshot copy_state() const = 0;
  // The governance engine's whole state (open proposals and their votes),
  // persisted beside the snapshot; none when the source keeps no engine.
  virtual std::optional<protocol::context::governance::GovernanceEngineState> copy_engine_state() const {
    return std::nullopt;
  }
};

// The MLS provider's export of one context's crypto state.
class MlsStateExporter {
 public:
  virtual ~MlsStateExporter() = default;
  virtual tl::expected<util::SecretBytes, ContextError> export_crypto_state(const std::array<std::uint8_t, 32>& id) = 0;
};

// Plain snapshot: event_log_merkle_root all zero, mls_crypto_state empty.
ContextSnapshot snapshot_context(const SnapshotSource& live);

// Persist form: the plain snapshot with the exported MLS state. A failed
// export leaves the state empty and sets needs_reconnect in the snapshot only
// (the live flag is untouched), with one warning under `log_target`.
ContextSnapshot build_snapshot_for_persist(const SnapshotSource& live, MlsStateExporter* mls,
                                           std::string_view log_target = MESSAGING_TARGET);

// The broadcast part of a new context: none unless the mode is Broadcast;
// then an empty broadcast state (Gated for the GatedBroadcast template, Open
// otherwise) with the creator as its first author. A failure is the creation
// error "context creation failed: {}".
tl::expected<std::optional<protocol::context::broadcast::BroadcastContext>,
             protocol::context::builder::ContextCreationError>
init_broadcast_context(const std::string& context_id, const protocol::context::params::ContextParams& params,
                       const std::string& creator_did);

}  // namespace qor::runtime::context::persistence
