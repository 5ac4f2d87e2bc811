#include "runtime/store/context_persistence.h"

#include "common/log.h"
#include "runtime/store/event_log_persistence.h"

namespace qor::runtime::store {

StoreResult<void> ProtocolRepositoryContextBridge::persist_context(std::string_view id, const ContextSnapshot& s) {
  return repository_->store_full_snapshot(id, s);
}
StoreResult<std::optional<ContextSnapshot>> ProtocolRepositoryContextBridge::load_context(std::string_view id) {
  return repository_->load_full_snapshot(id);
}
StoreResult<void> ProtocolRepositoryContextBridge::delete_context(std::string_view id) {
  auto n = repository_->delete_context(id);
  if (!n) return tl::unexpected(n.error());
  return {};
}
StoreResult<std::vector<std::string>> ProtocolRepositoryContextBridge::list_persisted_contexts() {
  return repository_->list_persisted_snapshot_contexts();
}

StoreResult<void> ProtocolRepositoryContextBridge::persist_engine_state(
    std::string_view id, const protocol::context::governance::GovernanceEngineState& state) {
  return repository_->store_engine_state(id, state);
}
StoreResult<std::optional<protocol::context::governance::GovernanceEngineState>>
ProtocolRepositoryContextBridge::load_engine_state(std::string_view id) {
  return repository_->load_engine_state(id);
}

StoreResult<std::optional<protocol::context::governance::GovernanceEngineState>> load_engine_state_for(
    ContextPersistence& persistence, std::string_view id, const ContextSnapshot& snapshot) {
  auto saved = persistence.load_engine_state(id);
  if (!saved || !*saved) return saved;
  if (!snapshot.governance_model_config || (*saved)->config != *snapshot.governance_model_config) {
    log::warn("qor_runtime::store",
              "saved governance engine state does not match the snapshot's configuration; open votes dropped",
              {{"context_id", id}});
    return std::optional<protocol::context::governance::GovernanceEngineState>{};
  }
  return saved;
}

StoreResult<void> ProtocolRepositoryEventLogBridge::persist_entry(std::string_view id, std::uint64_t seq,
                                                                  const Event& event) {
  return repository_->store_merkle_event_log_entry(id, seq, event);
}
StoreResult<void> ProtocolRepositoryEventLogBridge::persist_entries(std::string_view id,
                                                                    const std::vector<Event>& events) {
  return repository_->store_merkle_event_log_entries(id, events);
}
StoreResult<std::vector<Event>> ProtocolRepositoryEventLogBridge::load_entries(std::string_view id) {
  return repository_->load_merkle_event_log_entries(id);
}
StoreResult<void> ProtocolRepositoryEventLogBridge::delete_entries(std::string_view id) {
  if (auto r = repository_->delete_merkle_event_log_entries(id); !r) return r;
  auto key = keys::merkle_event_log_base_key(id);
  if (!key) return tl::unexpected(key.error());
  return repository_->remove(*key);
}
StoreResult<void> ProtocolRepositoryEventLogBridge::persist_base(std::string_view id, const LogBase& base) {
  auto key = keys::merkle_event_log_base_key(id);
  if (!key) return tl::unexpected(key.error());
  if (base == LogBase{}) return repository_->remove(*key);
  return repository_->store_value(*key, base);
}
StoreResult<LogBase> ProtocolRepositoryEventLogBridge::load_base(std::string_view id) {
  auto key = keys::merkle_event_log_base_key(id);
  if (!key) return tl::unexpected(key.error());
  auto base = repository_->load_value<LogBase>(*key);
  if (!base) return tl::unexpected(base.error());
  return base->value_or(LogBase{});
}

}  // namespace qor::runtime::store
