#include "runtime/context/persistence/assembly.h"

#include "common/log.h"
#include "runtime/context/handle.h"

namespace qor::runtime::context::persistence {

ContextSnapshot snapshot_context(const SnapshotSource& live) {
  ContextSnapshot s = live.copy_state();
  s.event_log_merkle_root = {};
  s.mls_crypto_state.clear();
  return s;
}

ContextSnapshot build_snapshot_for_persist(const SnapshotSource& live, MlsStateExporter* mls,
                                           std::string_view log_target) {
  ContextSnapshot s = snapshot_context(live);
  tl::expected<util::SecretBytes, ContextError> exported =
      mls ? mls->export_crypto_state(context_id_to_bytes(s.context_id))
          : tl::expected<util::SecretBytes, ContextError>(
                tl::unexpect, ContextError::crypto("no MLS provider for this context"));
  if (exported) {
    auto v = exported->view();
    s.mls_crypto_state.assign(v.begin(), v.end());
  } else {
    s.needs_reconnect = true;
    log::warn(log_target,
              "failed to export MLS crypto state for persistence; snapshot marked needs_reconnect=true so restore "
              "fires the reconnection pipeline",
              {{"context_id", s.context_id}, {"error", exported.error().to_string()}});
  }
  return s;
}

}  // namespace qor::runtime::context::persistence
