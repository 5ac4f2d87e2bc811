#pragma once
// The two grades of a whole-state write. Fail-closed (security-critical,
// Class-S): the write must succeed before the change is acknowledged, and a
// change whose write fails is undone (ClassSChange). Best-effort (Class-C):
// a failed write is logged and counted and the operation goes on; the next
// successful write of the whole state covers it. The snapshot is taken when a
// grade is called; the write happens when the returned PendingWrite runs
// (it blocks on the store: the runtime runs it on its blocking pool).
#include <functional>
#include <memory>
#include <string>

#include "runtime/context/persistence/assembly.h"
#include "runtime/store/context_persistence.h"

namespace qor::runtime::context::persistence {

// What the grades need of the actor's services.
struct PersistDeps {
  std::shared_ptr<store::ContextPersistence> persistence;
  std::shared_ptr<MlsStateExporter> mls;
};

class PendingWrite {
 public:
  enum class Grade { FailClosed, BestEffort };
  PendingWrite(Grade grade, ContextSnapshot snapshot, std::shared_ptr<store::ContextPersistence> persistence,
               std::string context_id, std::string_view log_target,
               std::optional<protocol::context::governance::GovernanceEngineState> engine_state = std::nullopt)
      : grade_(grade),
        snapshot_(std::move(snapshot)),
        engine_state_(std::move(engine_state)),
        persistence_(std::move(persistence)),
        context_id_(std::move(context_id)),
        log_target_(log_target) {}

  // Performs the write once: the engine state first (when there is one),
  // then the snapshot, so a write cut short never leaves a snapshot newer
  // than the votes stored beside it. Fail-closed: the persistence error "fail-closed
  // persist failed for context '{id}': {error}". Best-effort: the same
  // failure is logged and counted and also handed back, for a caller that
  // wants to know; the operation it belongs to goes on either way.
  tl::expected<void, ContextError> run();

  Grade grade() const { return grade_; }
  const ContextSnapshot& snapshot() const { return snapshot_; }

 private:
  Grade grade_;
  ContextSnapshot snapshot_;
  std::optional<protocol::context::governance::GovernanceEngineState> engine_state_;
  std::shared_ptr<store::ContextPersistence> persistence_;
  std::string context_id_;
  std::string_view log_target_;
};

PendingWrite persist_state_fail_closed(const SnapshotSource& live, const PersistDeps& deps, std::string context_id);
PendingWrite persist_snapshot_fail_closed(const ContextSnapshot& snapshot, const PersistDeps& deps,
                                          std::string context_id);
// `log_target` names the calling module in the two warnings.
PendingWrite persist_state_best_effort(const SnapshotSource& live, const PersistDeps& deps, std::string context_id,
                                       std::string_view log_target = MESSAGING_TARGET);

// Counts one failed write in qor_persistence_failures_total.
void record_persistence_failure();

// A security-critical change already made in memory, with the way to undo
// it. It stands only when its fail-closed write succeeds: commit runs the
// write and undoes the change at once when the write fails; a change dropped
// without a commit is undone as well.
class ClassSChange {
 public:
  explicit ClassSChange(std::function<void()> undo) : undo_(std::move(undo)) {}
  ClassSChange(ClassSChange&& other) noexcept : undo_(std::move(other.undo_)) { other.undo_ = nullptr; }
  ClassSChange& operator=(ClassSChange&&) = delete;
  ClassSChange(const ClassSChange&) = delete;
  ~ClassSChange() { rollback(); }

  // `write` must be a fail-closed write taken after the change was made.
  tl::expected<void, ContextError> commit(PendingWrite write);
  // Undoes the change now (once); nothing afterwards.
  void rollback();
  bool pending() const { return static_cast<bool>(undo_); }

 private:
  std::function<void()> undo_;
};

}  // namespace qor::runtime::context::persistence
