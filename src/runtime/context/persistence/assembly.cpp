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

tl::expected<std::optional<protocol::context::broadcast::BroadcastContext>,
             protocol::context::builder::ContextCreationError>
init_broadcast_context(const std::string& context_id, const protocol::context::params::ContextParams& params,
                       const std::string& creator_did) {
  namespace params_ns = protocol::context::params;
  using protocol::context::broadcast::BroadcastAdmission;
  using protocol::context::builder::ContextCreationError;
  if (params.mode != params_ns::ContextMode::Broadcast) return std::nullopt;
  const auto admission = params.template_id == params_ns::TemplateId::GatedBroadcast ? BroadcastAdmission::Gated
                                                                                      : BroadcastAdmission::Open;
  auto broadcast = protocol::context::broadcast::BroadcastContext::create(context_id, params.mode, admission);
  if (!broadcast) return tl::unexpected(ContextCreationError::creation_failed(broadcast.error().to_string()));
  if (auto author = broadcast->add_author(creator_did); !author)
    return tl::unexpected(ContextCreationError::creation_failed(author.error().to_string()));
  return std::optional(std::move(*broadcast));
}

}  // namespace qor::runtime::context::persistence
