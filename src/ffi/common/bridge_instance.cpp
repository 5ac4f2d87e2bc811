#include "ffi/common/bridge_instance.h"

#include <chrono>

#include "common/log.h"

namespace qor::ffi::common {
namespace {

constexpr std::string_view TARGET = "qor_ffi_common::bridge_instance";
std::atomic<std::uint64_t> INSTANCE_ID_COUNTER{1};

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

// --- CancelToken ---------------------------------------------------------------

struct CancelToken::State {
  std::mutex mu;
  bool cancelled = false;
  std::vector<std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    run.swap(state_->callbacks);
  }
  for (auto& f : run) f();
}

bool CancelToken::is_cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

void CancelToken::on_cancel(std::function<void()> f) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      state_->callbacks.push_back(std::move(f));
      return;
    }
  }
  f();
}

// --- errors --------------------------------------------------------------------

std::string LifecycleError::to_string() const {
  switch (kind) {
    case Kind::ShutDown: return "bridge instance has been permanently shut down";
    case Kind::Suspended: return "bridge is suspended — call resume() before performing operations";
    case Kind::ResumeTransportFailed: return "resume transport reconnect failed for " + relay_url + ": " + detail;
  }
  return {};
}

// --- CoreFields ----------------------------------------------------------------

struct CoreFields::TaskSet {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t next = 1;
  std::unordered_map<std::uint64_t, std::function<void()>> tasks;
  bool accepting = true;
};

CoreFields::CoreFields() : CoreFields(nullptr) {}

CoreFields::CoreFields(std::shared_ptr<runtime::store::ContextPersistence> persistence)
    : instance_id_(INSTANCE_ID_COUNTER.fetch_add(1)),
      persistence_(std::move(persistence)),
      tasks_(std::make_shared<TaskSet>()) {}

CoreFields::~CoreFields() {
  // Dropped without a shutdown: stop whatever still runs for this instance.
  cancel_token_.cancel();
  {
    std::lock_guard lock(reconnect_mu_);
    reconnect_cancel_.cancel();
  }
  std::unordered_map<std::uint64_t, std::function<void()>> tasks;
  {
    std::unique_lock lock(tasks_->mu, std::try_to_lock);
    if (lock.owns_lock()) {
      tasks_->accepting = false;
      tasks.swap(tasks_->tasks);
    }
  }
  for (auto& [id, abort] : tasks) {
    if (abort) abort();
  }
}

std::shared_ptr<ContextSupervisor> CoreFields::supervisor() const {
  std::lock_guard lock(supervisor_mu_);
  return supervisor_;
}

void CoreFields::set_supervisor(std::shared_ptr<ContextSupervisor> s) {
  std::lock_guard lock(supervisor_mu_);
  if (supervisor_) {
    log::warn(TARGET, "set_supervisor called but Supervisor already set — ignoring");
    return;
  }
  supervisor_ = std::move(s);
}

tl::expected<void, LifecycleError> CoreFields::check_ready() const {
  if (is_shutdown()) return tl::unexpected(LifecycleError{LifecycleError::Kind::ShutDown, {}, {}});
  if (is_suspended()) return tl::unexpected(LifecycleError{LifecycleError::Kind::Suspended, {}, {}});
  return {};
}

CancelToken CoreFields::reconnect_cancel_token() const {
  std::lock_guard lock(reconnect_mu_);
  return reconnect_cancel_;
}

void CoreFields::suspend() {
  if (is_shutdown()) return;
  suspended_.store(true);
  CancelToken old;
  {
    std::lock_guard lock(reconnect_mu_);
    old = reconnect_cancel_;
    reconnect_cancel_ = CancelToken();
  }
  old.cancel();
  if (auto s = supervisor()) {
    if (auto r = s->flush_all_contexts(); !r) {
      log::warn(TARGET, "suspend: flush_all_contexts failed", {{"error", r.error()}});
    }
  }
  transport_slot_.set_suspended(true);
  (void)transport_slot_.clear_transport();
}

tl::expected<void, LifecycleError> CoreFields::resume() {
  if (is_shutdown()) return tl::unexpected(LifecycleError{LifecycleError::Kind::ShutDown, {}, {}});
  suspended_.store(false);
  transport_slot_.set_suspended(false);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  reconnect_cancel_token().on_cancel([cancelled] { cancelled->store(true); });
  auto redial = transport::reconnect_transport_if_pending(transport_slot_, cancelled, redial_);
  if (!redial) {
    if (redial.error().kind == transport::LifecycleError::Kind::ShutDown) {
      return tl::unexpected(LifecycleError{LifecycleError::Kind::ShutDown, {}, {}});
    }
    return tl::unexpected(
        LifecycleError{LifecycleError::Kind::ResumeTransportFailed, redial.error().url, redial.error().error});
  }
  if (auto s = supervisor()) {
    if (auto r = s->restore_all_contexts(); !r) {
      log::warn(TARGET, "resume: restoring contexts failed", {{"error", r.error()}});
    }
  }
  return {};
}

tl::expected<DrainOutcome, ShutdownError> CoreFields::shutdown(std::chrono::nanoseconds budget,
                                                                const std::function<void()>& teardown) {
  if (shut_down_.exchange(true)) return tl::unexpected(ShutdownError{});
  auto deadline = std::chrono::steady_clock::now() + budget;
  cancel_token_.cancel();
  reconnect_cancel_token().cancel();

  DrainOutcome outcome;
  std::unordered_map<std::uint64_t, std::function<void()>> left;
  {
    std::unique_lock lock(tasks_->mu);
    tasks_->accepting = false;
    auto before = tasks_->tasks.size();
    tasks_->cv.wait_until(lock, deadline, [&] { return tasks_->tasks.empty(); });
    outcome.finished = before - tasks_->tasks.size();
    left.swap(tasks_->tasks);
  }
  for (auto& [id, abort] : left) {
    if (abort) abort();
    ++outcome.aborted;
  }

  transport_slot_.set_shut_down();
  (void)transport_slot_.clear_transport();
  for (const auto& url : transport_slot_.pending_relay_urls()) transport_slot_.remove_relay_url(url);
  if (auto s = supervisor()) {
    if (std::chrono::steady_clock::now() < deadline) {
      if (auto r = s->flush_all_contexts(); !r) {
        log::warn(TARGET, "shutdown flush_all_contexts failed", {{"error", r.error()}});
      }
    } else {
      log::warn(TARGET,
                "shutdown flush budget exhausted before flush_all_contexts — context state may not be persisted");
    }
    s->shutdown_all_contexts();
  }
  {
    std::unique_lock lock(known_mu_);
    known_contexts_.clear();
  }
  {
    std::lock_guard lock(budgets_mu_);
    budgets_.clear();
  }
  {
    std::lock_guard lock(antispam_mu_);
    antispam_.clear();
  }
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(hooks_mu_);
    hooks.swap(shutdown_hooks_);
  }
  for (auto& h : hooks) h();
  if (teardown) teardown();
  suspended_.store(false);
  return outcome;
}

CoreFields::TaskGuard::~TaskGuard() {
  if (!set_) return;
  std::lock_guard lock(set_->mu);
  set_->tasks.erase(id_);
  set_->cv.notify_all();
}

std::optional<CoreFields::TaskGuard> CoreFields::track_task(std::function<void()> abort) {
  std::lock_guard lock(tasks_->mu);
  if (!tasks_->accepting) return std::nullopt;
  auto id = tasks_->next++;
  tasks_->tasks.emplace(id, std::move(abort));
  return TaskGuard(tasks_, id);
}

std::size_t CoreFields::task_count() const {
  std::lock_guard lock(tasks_->mu);
  return tasks_->tasks.size();
}

void CoreFields::add_relay_url(const std::string& url) { transport_slot_.add_relay_url(url); }
void CoreFields::remove_relay_url(const std::string& url) { transport_slot_.remove_relay_url(url); }

std::vector<std::string> CoreFields::relay_urls() const {
  auto urls = transport_slot_.pending_relay_urls();
  return {urls.begin(), urls.end()};
}

void CoreFields::register_known_context(const std::string& context_id, KnownContext known) {
  if (known.registered_at == 0) known.registered_at = unix_now();
  std::unique_lock lock(known_mu_);
  if (!known_contexts_.contains(context_id) && known_contexts_.size() >= KNOWN_CONTEXT_CAPACITY) {
    auto oldest = known_contexts_.begin();
    for (auto it = known_contexts_.begin(); it != known_contexts_.end(); ++it) {
      if (it->second.registered_at < oldest->second.registered_at) oldest = it;
    }
    log::debug(TARGET, "evicted oldest known context to make room for new registration",
               {{"evicted_context_id", oldest->first}, {"capacity", std::to_string(KNOWN_CONTEXT_CAPACITY)}});
    known_contexts_.erase(oldest);
  }
  known_contexts_.insert_or_assign(context_id, std::move(known));
}

void CoreFields::remove_known_context(const std::string& context_id) {
  std::unique_lock lock(known_mu_);
  known_contexts_.erase(context_id);
}

std::size_t CoreFields::known_context_count() const {
  std::shared_lock lock(known_mu_);
  return known_contexts_.size();
}

std::vector<std::pair<std::string, KnownContext>> CoreFields::known_contexts_for_member(const std::string& did) const {
  std::shared_lock lock(known_mu_);
  std::vector<std::pair<std::string, KnownContext>> out;
  for (const auto& [id, k] : known_contexts_) {
    if (k.member_did == did) out.emplace_back(id, k);
  }
  return out;
}

void CoreFields::add_shutdown_hook(std::function<void()> hook) {
  std::lock_guard lock(hooks_mu_);
  shutdown_hooks_.push_back(std::move(hook));
}

}  // namespace qor::ffi::common

namespace qor::ffi::common {

std::string EconomyRegistryError::to_string() const {
  if (kind == Kind::ShutDown) return registry + " registry refused: bridge instance has been permanently shut down";
  return registry + " registry at capacity (" + std::to_string(CoreFields::ECONOMY_REGISTRY_CAPACITY) +
         " contexts) — call remove_economy_state during context cleanup";
}

void CoreFields::remove_economy_state(const std::string& context_id) {
  {
    std::lock_guard lock(budgets_mu_);
    budgets_.erase(context_id);
  }
  std::lock_guard lock(antispam_mu_);
  antispam_.erase(context_id);
}

std::size_t CoreFields::economy_budget_count() const {
  std::lock_guard lock(budgets_mu_);
  return budgets_.size();
}

std::size_t CoreFields::economy_antispam_count() const {
  std::lock_guard lock(antispam_mu_);
  return antispam_.size();
}

}  // namespace qor::ffi::common
