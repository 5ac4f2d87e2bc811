#include "runtime/context/state/governance.h"

#include "common/log.h"
#include "protocol/sync/sync_error.h"

namespace qor::runtime::context::state {

namespace params = protocol::context::params;
using protocol::context::builder::ContextCreationError;

tl::expected<void, ContextCreationError> validate_governance_model(const params::GovernanceModel& model) {
  auto refuse = [](std::string detail) -> tl::expected<void, ContextCreationError> {
    return tl::unexpected(ContextCreationError::creation_failed(std::move(detail)));
  };
  if (const auto* m = std::get_if<params::governance::Majority>(&model)) {
    if (m->eligible_voters.empty()) return refuse("Majority governance requires non-empty eligible_voters");
  } else if (const auto* u = std::get_if<params::governance::Unanimity>(&model)) {
    if (u->eligible_voters.empty()) return refuse("Unanimity governance requires non-empty eligible_voters");
  } else if (const auto* t = std::get_if<params::governance::Threshold>(&model)) {
    if (t->signers.empty()) return refuse("Threshold governance requires non-empty signers");
    if (t->threshold == 0) return refuse("Threshold governance requires threshold >= 1");
    if (t->threshold > t->signers.size()) {
      return refuse("Threshold " + std::to_string(t->threshold) + " exceeds number of signers " +
                    std::to_string(t->signers.size()));
    }
  }
  return {};
}

RestoredGraceStore restore_grace_store_from_snapshot(std::string_view context_id, const ContextSnapshot& snapshot,
                                                     clock::SharedClock clock) {
  RestoredGraceStore out{mls::epoch_grace::EpochGraceStore::with_clock(std::move(clock)), snapshot.needs_reconnect};
  if (snapshot.grace_entries.empty()) return out;
  for (const auto& e : snapshot.grace_entries) {
    if (e.epoch > snapshot.mls_epoch) {
      protocol::sync::SyncError error(protocol::sync::SyncError::EpochGraceInconsistency{
          std::string(context_id),
          "grace entry references epoch newer than persisted MLS epoch " + std::to_string(snapshot.mls_epoch)});
      log::warn(STATE_LOG_TARGET,
                "epoch grace store inconsistency detected during restore; discarding all grace entries and marking "
                "context for reconnection (fallback steps 1-4)",
                {{"context_id", context_id}, {"mls_epoch", snapshot.mls_epoch}, {"error", error.text()}});
      out.needs_reconnect = true;
      return out;
    }
  }
  (void)out.store.restore_from_entries(snapshot.grace_entries);
  return out;
}

}  // namespace qor::runtime::context::state
