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
};

// Snapshots in the platform store through the typed repository.
class ProtocolRepositoryContextBridge final : public ContextPersistence {
 public:
  explicit ProtocolRepositoryContextBridge(std::shared_ptr<const ProtocolRepository> repository)
      : repository_(std::move(repository)) {}
  StoreResult<void> persist_context(std::string_view context_id, const ContextSnapshot& snapshot) override;
  StoreResult<std::optional<ContextSnapshot>> load_context(std::string_view context_id) override;
  StoreResult<void> delete_context(std::string_view context_id) override;
  StoreResult<std::vector<std::string>> list_persisted_contexts() override;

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
