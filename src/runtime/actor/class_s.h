#pragma once
// Class-S changes (security-critical: executed proposals, the saga record,
// its replay filter, caveat counters) are written fail-closed before the
// operation answers; Class-C changes reach storage with the actor's throttled
// persist or a best-effort write. Each commit form applies a change, writes,
// and decides what a failed write leaves in memory.
#include "runtime/actor/deps.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace qor::runtime::actor {

// Writes the state now. The snapshot is taken at the call; the write runs on
// the blocking pool. Without persistence both succeed at once.
boost::asio::awaitable<Result<void>> persist_fail_closed(const PerContextState& s, const ActorDeps& deps);
boost::asio::awaitable<Result<void>> persist_best_effort(const PerContextState& s, const ActorDeps& deps);

// A Class-S change made in memory that still awaits its write. Dropped
// uncommitted, it logs and counts the lost write (the change itself stays:
// undoing is the commit forms' business).
class ClassSCommitToken {
 public:
  explicit ClassSCommitToken(std::string context_id) : context_id_(std::move(context_id)) {}
  ClassSCommitToken(ClassSCommitToken&& o) noexcept
      : context_id_(std::move(o.context_id_)), committed_(std::exchange(o.committed_, true)) {}
  ClassSCommitToken& operator=(ClassSCommitToken&&) = delete;
  ~ClassSCommitToken();

  // Writes the state fail-closed (snapshot taken now).
  boost::asio::awaitable<Result<void>> commit(const PerContextState& s, const ActorDeps& deps) &&;
  // The enclosing operation writes afterwards and covers the change.
  void subsume() && { committed_ = true; }

 private:
  std::string context_id_;
  bool committed_ = false;
};

class ClassSCell {
 public:
  // Keep: a failed write leaves the change in memory.
  template <class F>
  static boost::asio::awaitable<Result<std::invoke_result_t<F, PerContextState&>>> commit_class_s_keep(
      PerContextState& s, const ActorDeps& deps, F change) {
    return commit_with(s, deps, std::move(change), [](PerContextState&) {});
  }

  // Restore: a failed write puts the Class-S parts (the actor's record and
  // the executed proposals) back as they were before the change.
  template <class F>
  static boost::asio::awaitable<Result<std::invoke_result_t<F, PerContextState&>>> commit_class_s_restore(
      PerContextState& s, const ActorDeps& deps, F change) {
    auto before = s.class_s;
    auto executed = s.data.executed_proposals;
    return commit_with(s, deps, std::move(change),
                       [before = std::move(before), executed = std::move(executed)](PerContextState& st) mutable {
                         st.class_s = std::move(before);
                         st.data.executed_proposals = std::move(executed);
                       });
  }

  // Keep/restore split: a failed write keeps everything but the saga
  // entries added by the change (saga_pending goes back to the ids it held).
  template <class F>
  static boost::asio::awaitable<Result<std::invoke_result_t<F, PerContextState&>>> commit_class_s_keep_restore_split(
      PerContextState& s, const ActorDeps& deps, F change) {
    std::unordered_set<std::string> ids;
    for (const auto& [id, _] : s.class_s.saga_pending) ids.insert(id);
    return commit_with(s, deps, std::move(change), [ids = std::move(ids)](PerContextState& st) {
      std::erase_if(st.class_s.saga_pending, [&](const auto& kv) { return !ids.contains(kv.first); });
    });
  }

  // Keep with compensation: a failed write keeps the change and runs
  // `compensate` with the change's value (e.g. reversing a budget spend).
  template <class F, class C>
  static boost::asio::awaitable<Result<std::invoke_result_t<F, PerContextState&>>> commit_class_s_keep_compensating(
      PerContextState& s, const ActorDeps& deps, F change, C compensate) {
    using R = std::invoke_result_t<F, PerContextState&>;
    static_assert(!std::is_void_v<R>, "the compensation takes the change's value");
    R value = change(s);
    auto written = co_await persist_fail_closed(s, deps);
    if (!written) {
      compensate(s, value);
      co_return tl::unexpected(written.error());
    }
    co_return value;
  }

  // Class-C: written best-effort; a failed write does not change the result.
  template <class F>
  static boost::asio::awaitable<std::invoke_result_t<F, PerContextState&>> commit_class_c_best_effort(
      PerContextState& s, const ActorDeps& deps, F change) {
    using R = std::invoke_result_t<F, PerContextState&>;
    if constexpr (std::is_void_v<R>) {
      change(s);
      (void)co_await persist_best_effort(s, deps);
    } else {
      R value = change(s);
      (void)co_await persist_best_effort(s, deps);
      co_return value;
    }
  }

  // Removes a committed caller reservation; false when none was there.
  static bool clear_committed_reservation_idempotent(PerContextState& s, const std::string& key) {
    return s.class_s.xctx_caller_reservations.erase(key) > 0;
  }

 private:
  template <class F, class Undo>
  static boost::asio::awaitable<Result<std::invoke_result_t<F, PerContextState&>>> commit_with(PerContextState& s,
                                                                                             const ActorDeps& deps,
                                                                                             F change, Undo undo) {
    using R = std::invoke_result_t<F, PerContextState&>;
    if constexpr (std::is_void_v<R>) {
      change(s);
      auto written = co_await persist_fail_closed(s, deps);
      if (!written) undo(s);
      co_return written;
    } else {
      R value = change(s);
      auto written = co_await persist_fail_closed(s, deps);
      if (!written) {
        undo(s);
        co_return tl::unexpected(written.error());
      }
      co_return value;
    }
  }
};

}  // namespace qor::runtime::actor
