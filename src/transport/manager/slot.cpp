#include "transport/manager/slot.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <vector>

#include "common/log.h"
#include "transport/client/adapter.h"

namespace qor::transport {
namespace {
constexpr std::string_view SLOT_TARGET = "qor_ffi_common::bridge_instance";
const char* SUSPENDED = "bridge instance is suspended — call resume() before setting transport";
}  // namespace

std::string TransportLockError::to_string() const {
  switch (kind) {
    case Kind::Poisoned: return "transport operation failed — internal error";
    case Kind::NotInitialized: return "transport not initialized — call transport_connect first";
    case Kind::Busy: return "transport is busy — try again later";
    case Kind::Rejected: return "transport operation rejected: " + reason;
  }
  return reason;
}

std::string LifecycleError::to_string() const {
  if (kind == Kind::ShutDown) return "bridge instance has been permanently shut down";
  return "resume transport reconnect failed for " + url + ": " + error;
}

tl::expected<void, TransportLockError> TransportSlot::set_transport(ManagerPtr manager) {
  if (shut_down_) log::warn(SLOT_TARGET, "set_transport called after shutdown — transport will not be usable");
  if (suspended_) return tl::unexpected(TransportLockError{TransportLockError::Kind::Rejected, SUSPENDED});
  std::unique_lock lock(mu_);
  manager_ = std::move(manager);
  return {};
}

tl::expected<void, TransportLockError> TransportSlot::clear_transport() {
  ManagerPtr old;
  {
    std::unique_lock lock(mu_);
    old = std::move(manager_);
    manager_.reset();
  }
  return {};
}

bool TransportSlot::has_transport() const {
  std::shared_lock lock(mu_);
  return manager_ != nullptr;
}

tl::expected<TransportSlot::ManagerPtr, TransportLockError> TransportSlot::get_transport_arc() const {
  std::shared_lock lock(mu_);
  return manager_;
}

std::optional<TransportLockError> TransportSlot::check_filled() const {
  if (manager_) return std::nullopt;
  log::debug(SLOT_TARGET, "transport slot is empty — no transport_connect call");
  return TransportLockError{TransportLockError::Kind::NotInitialized, {}};
}

std::optional<TransportLockError> TransportSlot::check_sole_holder() const {
  auto count = manager_.use_count();
  if (count == 1) return std::nullopt;
  log::debug(SLOT_TARGET, "transport Arc has multiple holders — subscription task(s) holding references",
             {{"strong_count", count}});
  return TransportLockError{TransportLockError::Kind::Busy, {}};
}

void TransportSlot::add_relay_url(std::string url) {
  if (shut_down_) return;
  std::lock_guard lock(urls_mu_);
  if (shut_down_) return;
  relay_urls_.insert(std::move(url));
}

void TransportSlot::remove_relay_url(const std::string& url) {
  std::lock_guard lock(urls_mu_);
  relay_urls_.erase(url);
}

std::set<std::string> TransportSlot::pending_relay_urls() const {
  std::lock_guard lock(urls_mu_);
  return relay_urls_;
}

namespace {
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(d.count()) / 1000.0);
  return buf;
}

struct DialState {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<TransportResult<std::unique_ptr<native::NativeRelayAdapter>>>> outcomes;
  std::size_t finished = 0;
};
}  // namespace

tl::expected<void, LifecycleError> reconnect_transport_if_pending(TransportSlot& slot,
                                                                  std::shared_ptr<const std::atomic<bool>> cancel,
                                                                  RedialOptions options) {
  using Clock = std::chrono::steady_clock;
  if (slot.is_shut_down()) return tl::unexpected(LifecycleError{LifecycleError::Kind::ShutDown, {}, {}});
  auto pending = slot.pending_relay_urls();
  if (pending.empty()) return {};
  std::vector<std::string> urls(pending.begin(), pending.end());  // already in byte order
  auto profile = platform_default();
  auto cancelled = [&] { return cancel && cancel->load(); };

  // Every dial at once; the client's own bound sits past the re-dial's, so the
  // re-dial's time-out decides.
  auto state = std::make_shared<DialState>();
  state->outcomes.resize(urls.size());
  auto client_options = options.client;
  client_options.connect_timeout = options.dial_timeout + std::chrono::seconds(1);
  for (std::size_t i = 0; i < urls.size(); ++i)
    native::NativeRelayAdapter::async_connect_sourced(
        urls[i], relay::RelayUrlSource::Explicit, profile, client_options,
        [state, i](TransportResult<std::unique_ptr<native::NativeRelayAdapter>> r) {
          std::lock_guard lock(state->mu);
          state->outcomes[i] = std::move(r);
          ++state->finished;
          state->cv.notify_all();
        });

  auto deadline = Clock::now() + options.dial_timeout;
  std::vector<std::optional<TransportResult<std::unique_ptr<native::NativeRelayAdapter>>>> outcomes;
  {
    std::unique_lock lock(state->mu);
    while (state->finished < urls.size() && Clock::now() < deadline && !cancelled())
      state->cv.wait_for(lock, std::chrono::milliseconds(20));
    if (cancelled()) {
      log::debug(SLOT_TARGET, "reconnect_transport_if_pending: cancelled mid-dial — aborting in-flight connects");
      // Adapters that connected are closed now; later ones as their dials end.
      auto dropped = std::move(state->outcomes);
      state->outcomes.clear();
      state->outcomes.resize(urls.size());
      return tl::unexpected(LifecycleError{LifecycleError::Kind::ResumeTransportFailed, "",
                                           "reconnect suspended during reconnect — caller invoked "
                                           "suspend()/shutdown() while dials were in flight"});
    }
    outcomes = std::move(state->outcomes);
    state->outcomes.clear();  // late completions land in fresh slots and are dropped
    state->outcomes.resize(urls.size());
  }

  std::optional<LifecycleError> recorded;
  auto manager = std::make_shared<TransportManager>();
  std::uint64_t connected = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    std::string error;
    if (!outcomes[i])
      error = "connect timeout after " + seconds_text(options.dial_timeout) + "s";
    else if (!*outcomes[i])
      error = outcomes[i]->error().to_string();
    if (!error.empty()) {
      log::warn(SLOT_TARGET, "reconnect_transport_if_pending: relay reconnect failed — leaving URL in pending set for retry",
                {{"url", urls[i]}, {"error", error}});
      if (!recorded) recorded = LifecycleError{LifecycleError::Kind::ResumeTransportFailed, urls[i], error};
      continue;
    }
    manager->add_adapter(std::move(**outcomes[i]), urls[i]);
    ++connected;
  }
  if (cancelled()) {
    log::debug(SLOT_TARGET, "reconnect_transport_if_pending: cancelled before set_transport — dropping " +
                           std::to_string(connected) + " connected adapter(s)");
    return tl::unexpected(LifecycleError{LifecycleError::Kind::ResumeTransportFailed, "",
                                         "reconnect suspended during reconnect — caller invoked suspend()/shutdown() "
                                         "before install"});
  }
  if (connected == 0) return tl::unexpected(*recorded);
  auto installed = slot.set_transport(manager);
  if (!installed) {
    log::warn(SLOT_TARGET, "reconnect_transport_if_pending: set_transport failed after successful reconnects",
              {{"error", installed.error().to_string()}});
    if (!recorded)
      recorded = LifecycleError{LifecycleError::Kind::ResumeTransportFailed, "", installed.error().to_string()};
    return tl::unexpected(*recorded);
  }
  if (recorded)
    log::warn(SLOT_TARGET,
              "reconnect_transport_if_pending: partial success — transport installed with " + std::to_string(connected) +
                  " adapter(s); some dials failed but the bridge is usable",
              {{"error", recorded->to_string()}, {"connected_count", connected}, {"panicked", false}});
  return {};
}

}  // namespace qor::transport
