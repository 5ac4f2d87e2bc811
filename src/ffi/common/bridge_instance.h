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

#include "protocol/economy/budget.h"
#include "protocol/economy/velocity.h"
#include "transport/manager/selection.h"
#include "transport/manager/slot.h"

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

// Why a per-context economy tracker was not handed out: the instance is
// shut down, or the registry is full and the context has none yet. Nothing
// runs on a tracker that would not be kept.
struct EconomyRegistryError {
  enum class Kind { ShutDown, Full };
  Kind kind;
  std::string registry;  // "economy budget" or "economy antispam"
  std::string to_string() const;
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

  // Sets the suspended flag, stops reconnects in progress, persists every
  // context (on the calling thread, which must not be a runtime worker) and
  // empties the transport slot. Does nothing on a shut-down instance.
  void suspend();
  // Refuses a shut-down instance; clears the suspended flag, re-dials the
  // pending relay URLs (installing a fresh manager), restores contexts.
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

  // --- transport slot (the relay manager and the URLs re-dialled on resume) --
  transport::TransportSlot& transport() { return transport_slot_; }
  const transport::TransportSlot& transport() const { return transport_slot_; }
  bool has_transport() const { return transport_slot_.has_transport(); }
  transport::TransportSelector& transport_selector() { return selector_; }
  void add_relay_url(const std::string& url);
  void remove_relay_url(const std::string& url);
  std::vector<std::string> relay_urls() const;
  // For tests: the bound of each re-dial on resume.
  void set_redial_options(transport::RedialOptions options) { redial_ = std::move(options); }

  // --- known contexts ---------------------------------------------------------
  void register_known_context(const std::string& context_id, KnownContext known);
  void remove_known_context(const std::string& context_id);
  std::size_t known_context_count() const;
  std::vector<std::pair<std::string, KnownContext>> known_contexts_for_member(const std::string& did) const;

  // --- per-context economy state (at most ECONOMY_REGISTRY_CAPACITY each) ----
  static constexpr std::size_t ECONOMY_REGISTRY_CAPACITY = 10'000;
  using BudgetTracker = protocol::economy::budget::MemberBudgetTracker;
  using VelocityTracker = protocol::economy::antispam::SenderVelocityTracker;
  // Runs `f` on the context's tracker (made on first use) under the
  // registry's lock; `f` must not call back into the registry.
  template <class F>
  auto with_economy_budget(const std::string& context_id, F&& f)
      -> tl::expected<std::invoke_result_t<F, BudgetTracker&>, EconomyRegistryError> {
    return with_tracker(budgets_mu_, budgets_, "economy budget", context_id, [] { return BudgetTracker{}; },
                        std::forward<F>(f));
  }
  template <class F>
  auto with_economy_antispam(const std::string& context_id, F&& f)
      -> tl::expected<std::invoke_result_t<F, VelocityTracker&>, EconomyRegistryError> {
    return with_tracker(antispam_mu_, antispam_, "economy antispam", context_id,
                        [] { return VelocityTracker(protocol::economy::antispam::VELOCITY_WINDOW_SECS); },
                        std::forward<F>(f));
  }
  void remove_economy_state(const std::string& context_id);
  std::size_t economy_budget_count() const;
  std::size_t economy_antispam_count() const;

  // --- shutdown hooks ---------------------------------------------------------
  void add_shutdown_hook(std::function<void()> hook);

 private:
  template <class T, class Make, class F>
  auto with_tracker(std::mutex& mu, std::unordered_map<std::string, T>& map, const char* registry,
                    const std::string& context_id, Make make, F&& f)
      -> tl::expected<std::invoke_result_t<F, T&>, EconomyRegistryError> {
    std::lock_guard lock(mu);
    if (is_shutdown()) return tl::unexpected(EconomyRegistryError{EconomyRegistryError::Kind::ShutDown, registry});
    auto it = map.find(context_id);
    if (it == map.end()) {
      if (map.size() >= ECONOMY_REGISTRY_CAPACITY) {
        return tl::unexpected(EconomyRegistryError{EconomyRegistryError::Kind::Full, registry});
      }
      it = map.emplace(context_id, make()).first;
    }
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      f(it->second);
      return {};
    } else {
      return f(it->second);
    }
  }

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

  transport::TransportSlot transport_slot_;
  transport::TransportSelector selector_;
  transport::RedialOptions redial_;

  mutable std::shared_mutex known_mu_;
  std::unordered_map<std::string, KnownContext> known_contexts_;

  std::mutex hooks_mu_;
  std::vector<std::function<void()>> shutdown_hooks_;

  mutable std::mutex budgets_mu_;
  std::unordered_map<std::string, BudgetTracker> budgets_;
  mutable std::mutex antispam_mu_;
  std::unordered_map<std::string, VelocityTracker> antispam_;
};

}  // namespace qor::ffi::common
