#pragma once
// Keeping whole contexts across restarts: one snapshot per context, written
// and read whole. One provider object serves every context of an instance and
// may be called from several threads at once. Calls block on the store; the
// runtime runs them on its blocking pool.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/store/repository.h"

namespace qor::runtime::store {

class ContextPersistence {
 public:
  virtual ~ContextPersistence() = default;
  virtual StoreResult<void> persist_context(std::string_view context_id, const ContextSnapshot& snapshot) = 0;
  // Nothing when no snapshot is stored; a damaged one is an error.
  virtual StoreResult<std::optional<ContextSnapshot>> load_context(std::string_view context_id) = 0;
  virtual StoreResult<void> delete_context(std::string_view context_id) = 0;
  virtual StoreResult<std::vector<std::string>> list_persisted_contexts() = 0;
  // The governance engine's own state, written before the snapshot it goes
  // with and read back on restore (load_engine_state_for). A provider that
  // keeps none accepts the write and reads nothing.
  virtual StoreResult<void> persist_engine_state(std::string_view,
                                                 const protocol::context::governance::GovernanceEngineState&) {
    return {};
  }
  virtual StoreResult<std::optional<protocol::context::governance::GovernanceEngineState>> load_engine_state(
      std::string_view) {
    return std::optional<protocol::context::governance::GovernanceEngineState>{};
  }
};

// The saved engine state that belongs with `snapshot`: nothing when none is
// stored, or when it names another configuration than the snapshot (a write
// cut short between the two records); that one is dropped with a warning,
// so the context restores with the snapshot's engine and loses only the
// open votes. A read failure is an error.
StoreResult<std::optional<protocol::context::governance::GovernanceEngineState>> load_engine_state_for(
    ContextPersistence& persistence, std::string_view context_id, const ContextSnapshot& snapshot);

// Snapshots in the platform store through the typed repository.
class ProtocolRepositoryContextBridge final : public ContextPersistence {
 public:
  explicit ProtocolRepositoryContextBridge(std::shared_ptr<const ProtocolRepository> repository)
      : repository_(std::move(repository)) {}
  StoreResult<void> persist_context(std::string_view context_id, const ContextSnapshot& snapshot) override;
  StoreResult<std::optional<ContextSnapshot>> load_context(std::string_view context_id) override;
  StoreResult<void> delete_context(std::string_view context_id) override;
  StoreResult<std::vector<std::string>> list_persisted_contexts() override;
  StoreResult<void> persist_engine_state(std::string_view context_id,
                                         const protocol::context::governance::GovernanceEngineState& state) override;
  StoreResult<std::optional<protocol::context::governance::GovernanceEngineState>> load_engine_state(
      std::string_view context_id) override;

 private:
  std::shared_ptr<const ProtocolRepository> repository_;
};

// Keeps nothing: contexts live in memory only.
class NoopContextPersistence final : public ContextPersistence {
 public:
  StoreResult<void> persist_context(std::string_view, const ContextSnapshot&) override { return {}; }
  StoreResult<std::optional<ContextSnapshot>> load_context(std::string_view) override {
    return std::optional<ContextSnapshot>{};
  }
  StoreResult<void> delete_context(std::string_view) override { return {}; }
  StoreResult<std::vector<std::string>> list_persisted_contexts() override { return std::vector<std::string>{}; }
};

}  // namespace qor::runtime::store
