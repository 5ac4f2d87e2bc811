#include "runtime/context/persistence/grades.h"

#include "common/log.h"
#include "common/metrics.h"

namespace qor::runtime::context::persistence {

void record_persistence_failure() { metrics::increment_counter(metrics::PERSISTENCE_FAILURES_TOTAL); }

tl::expected<void, ContextError> PendingWrite::run() {
  store::StoreResult<void> written;
  if (!persistence_) {
    written = tl::unexpected(
        store::StoreError::storage(platform::PlatformError::storage("no context persistence provider")));
  } else if (engine_state_) {
    written = persistence_->persist_engine_state(context_id_, *engine_state_);
  }
  if (written && persistence_) written = persistence_->persist_context(context_id_, snapshot_);
  if (written) return {};
  const std::string error = written.error().to_string();
  record_persistence_failure();
  if (grade_ == Grade::FailClosed) {
    log::error(MESSAGING_TARGET,
               "fail-closed persist of security-critical state failed; operation rejected (Class S)",
               {{"context_id", context_id_}, {"error", error}});
  } else {
    log::warn(log_target_, "failed to persist context snapshot", {{"context_id", context_id_}, {"error", error}});
  }
  const char* grade = grade_ == Grade::FailClosed ? "fail-closed" : "best-effort";
  return tl::unexpected(
      ContextError::persistence(std::string(grade) + " persist failed for context '" + context_id_ + "': " + error));
}

PendingWrite persist_state_fail_closed(const SnapshotSource& live, const PersistDeps& deps, std::string context_id) {
  return {PendingWrite::Grade::FailClosed, build_snapshot_for_persist(live, deps.mls.get()), deps.persistence,
          std::move(context_id), MESSAGING_TARGET, live.copy_engine_state()};
}

PendingWrite persist_snapshot_fail_closed(const ContextSnapshot& snapshot, const PersistDeps& deps,
                                          std::string context_id) {
  return {PendingWrite::Grade::FailClosed, snapshot, deps.persistence, std::move(context_id), MESSAGING_TARGET};
}

PendingWrite persist_state_best_effort(const SnapshotSource& live, const PersistDeps& deps, std::string context_id,
                                       std::string_view log_target) {
  return {PendingWrite::Grade::BestEffort, build_snapshot_for_persist(live, deps.mls.get(), log_target),
          deps.persistence, std::move(context_id), log_target, live.copy_engine_state()};
}

tl::expected<void, ContextError> ClassSChange::commit(PendingWrite write) {
  if (!undo_) return tl::unexpected(ContextError::persistence("security-critical change already settled"));
  auto r = write.run();
  if (r) {
    undo_ = nullptr;
    return {};
  }
  rollback();
  return r;
}

void ClassSChange::rollback() {
  if (!undo_) return;
  auto undo = std::move(undo_);
  undo_ = nullptr;
  undo();
}

}  // namespace qor::runtime::context::persistence
