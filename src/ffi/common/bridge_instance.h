#pragma once
// The state every language binding's instance shares, and its lifecycle:
// running, suspended (until resumed) and shut down (for ever). The binding's
// own instance type holds one CoreFields and adds its registries; shutdown
// ends with the binding's teardown step.
//
// The supervisor of the instance's contexts is reached through the
// `ContextSupervisor` seam, so this component needs nothing from above it.
#include <atomic>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

namespace qor::runtime::store {
class ContextPersistence;
}

namespace qor::ffi::common {

// Fired once; later registrations run at once. Copies share one state.
class CancelToken {
 public:
  CancelToken();
  void cancel();
  bool is_cancelled() const;
  // Runs `f` on cancellation (at once when already cancelled).
  void on_cancel(std::function<void()> f);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What the bridge needs of the context supervisor once one is attached.
class ContextSupervisor {
 public:
  virtual ~ContextSupervisor() = default;
  // Persists every live context; blocks until done.
  virtual tl::expected<void, std::string> flush_all_contexts() = 0;
  // Shuts every context down through its mailbox and forgets the local identities.
  virtual void shutdown_all_contexts() = 0;
  // Brings back persisted active contexts, then replays unresolved sagas.
  virtual tl::expected<void, std::string> restore_all_contexts() = 0;
};

struct ShutdownError {
  std::string to_string() const { return "bridge instance has already been shut down"; }
};

struct LifecycleError {
  enum class Kind { ShutDown, Suspended, ResumeTransportFailed };
  Kind kind;
  std::string relay_url;
  std::string detail;
  std::string to_string() const;
};

struct KnownContext {
  std::string member_did;
  std::optional<std::string> relay_url;
  std::array<std::uint8_t, 32> routing_id{};
  std::uint64_t registered_at = 0;  // Unix seconds
};

// What the in-flight task drain of a shutdown found.
struct DrainOutcome {
  std::size_t finished = 0;
  std::size_t aborted = 0;
};

class CoreFields {
 public:
  static constexpr std::size_t KNOWN_CONTEXT_CAPACITY = 10'000;

  CoreFields();
  explicit CoreFields(std::shared_ptr<runtime::store::ContextPersistence> persistence);
  ~CoreFields();
  CoreFields(const CoreFields&) = delete;
  CoreFields& operator=(const CoreFields&) = delete;

  std::uint64_t instance_id() const { return instance_id_; }
  const std::shared_ptr<runtime::store::ContextPersistence>& persistence() const { return persistence_; }

  // --- supervisor slot (set once) --------------------------------------------
  std::shared_ptr<ContextSupervisor> supervisor() const;
  bool has_supervisor() const { return supervisor() != nullptr; }
  // Fills the slot when empty; otherwise the argument is dropped with a warning.
  void set_supervisor(std::shared_ptr<ContextSupervisor> s);

  // --- lifecycle --------------------------------------------------------------
  bool is_shutdown() const { return shut_down_.load(); }
  bool is_suspended() const { return suspended_.load(); }
  tl::expected<void, LifecycleError> check_ready() const;
  CancelToken cancel_token() const { return cancel_token_; }
  CancelToken reconnect_cancel_token() const;

  // Sets the suspended flag, stops reconnects in progress and persists every
  // context (on the calling thread, which must not be a runtime worker).
  // Does nothing on a shut-down instance.
  void suspend();
  // Refuses a shut-down instance; clears the suspended flag, restores contexts.
  tl::expected<void, LifecycleError> resume();
  // Sets the shut-down flag (exactly one caller succeeds), fires the tokens,
  // waits for in-flight tasks within `budget`, persists and shuts the contexts
  // down, clears the registries, runs the hooks, then `teardown`.
  tl::expected<DrainOutcome, ShutdownError> shutdown(std::chrono::nanoseconds budget,
                                                     const std::function<void()>& teardown);

  // --- in-flight tasks --------------------------------------------------------
  // A guard that counts one task of the instance while it lives; `abort` is
  // called if shutdown gives up waiting for it.
  struct TaskSet;
  class TaskGuard {
   public:
    TaskGuard() = default;
    TaskGuard(TaskGuard&& o) noexcept = default;
    TaskGuard& operator=(TaskGuard&&) = delete;
    ~TaskGuard();

   private:
    friend class CoreFields;
    TaskGuard(std::shared_ptr<TaskSet> set, std::uint64_t id) : set_(std::move(set)), id_(id) {}
    std::shared_ptr<TaskSet> set_;
    std::uint64_t id_ = 0;
  };
  std::optional<TaskGuard> track_task(std::function<void()> abort);
  std::size_t task_count() const;

  // --- relay URLs to re-dial on resume ---------------------------------------
  void add_relay_url(const std::string& url);
  void remove_relay_url(const std::string& url);
  std::vector<std::string> relay_urls() const;

  // --- known contexts ---------------------------------------------------------
  void register_known_context(const std::string& context_id, KnownContext known);
  void remove_known_context(const std::string& context_id);
  std::size_t known_context_count() const;
  std::vector<std::pair<std::string, KnownContext>> known_contexts_for_member(const std::string& did) const;

  // --- shutdown hooks ---------------------------------------------------------
  void add_shutdown_hook(std::function<void()> hook);

 private:
  const std::uint64_t instance_id_;
  std::shared_ptr<runtime::store::ContextPersistence> persistence_;

  mutable std::mutex supervisor_mu_;
  std::shared_ptr<ContextSupervisor> supervisor_;

  std::atomic<bool> shut_down_{false};
  std::atomic<bool> suspended_{false};
  CancelToken cancel_token_;
  mutable std::mutex reconnect_mu_;
  CancelToken reconnect_cancel_;

  // Shared with the guards, which may outlive the instance.
  std::shared_ptr<TaskSet> tasks_;

  mutable std::mutex relay_urls_mu_;
  std::set<std::string> relay_urls_;

  mutable std::shared_mutex known_mu_;
  std::unordered_map<std::string, KnownContext> known_contexts_;

  std::mutex hooks_mu_;
  std::vector<std::function<void()>> shutdown_hooks_;
};

}  // namespace qor::ffi::common
