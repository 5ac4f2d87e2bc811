#pragma once
// An instance's transport slot: the one shared transport manager with its
// lock discipline, the relay URLs the instance was asked to connect to, and
// the re-dial of those URLs on resume (all at once, each bounded).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include <tl/expected.hpp>

#include "transport/client/client.h"
#include "transport/manager/manager.h"

namespace qor::transport {

struct TransportLockError {
  enum class Kind { Poisoned, NotInitialized, Busy, Rejected };
  Kind kind;
  std::string reason;  // Rejected
  std::string to_string() const;
  bool operator==(const TransportLockError&) const = default;
};

struct LifecycleError {
  enum class Kind { ShutDown, ResumeTransportFailed };
  Kind kind;
  std::string url;
  std::string error;
  std::string to_string() const;
  bool operator==(const LifecycleError&) const = default;
};

class TransportSlot {
 public:
  using ManagerPtr = std::shared_ptr<TransportManager>;

  tl::expected<void, TransportLockError> set_transport(ManagerPtr manager);
  tl::expected<void, TransportLockError> clear_transport();
  bool has_transport() const;
  tl::expected<ManagerPtr, TransportLockError> get_transport_arc() const;

  // Runs `f` with shared access to the manager, under the read lock.
  template <class F>
  auto with_transport(F f) -> tl::expected<decltype(f(std::declval<const TransportManager&>())), TransportLockError> {
    std::shared_lock lock(mu_);
    if (auto e = check_filled()) return tl::unexpected(*e);
    return f(static_cast<const TransportManager&>(*manager_));
  }
  // Runs `f` with exclusive access, only while the slot holds the sole reference.
  template <class F>
  auto with_transport_mut(F f) -> tl::expected<decltype(f(std::declval<TransportManager&>())), TransportLockError> {
    std::unique_lock lock(mu_);
    if (auto e = check_filled()) return tl::unexpected(*e);
    if (auto e = check_sole_holder()) return tl::unexpected(*e);
    return f(*manager_);
  }

  void add_relay_url(std::string url);
  void remove_relay_url(const std::string& url);
  std::set<std::string> pending_relay_urls() const;

  void set_shut_down() { shut_down_ = true; }
  bool is_shut_down() const { return shut_down_; }
  void set_suspended(bool suspended) { suspended_ = suspended; }
  bool is_suspended() const { return suspended_; }

 private:
  std::optional<TransportLockError> check_filled() const;
  std::optional<TransportLockError> check_sole_holder() const;
  mutable std::shared_mutex mu_;
  ManagerPtr manager_;
  mutable std::mutex urls_mu_;
  std::set<std::string> relay_urls_;
  std::atomic<bool> shut_down_{false};
  std::atomic<bool> suspended_{false};
};

struct RedialOptions {
  std::chrono::milliseconds dial_timeout{5000};
  native::ClientOptions client;
};

// Re-dials every pending relay URL in parallel and installs a fresh manager
// built from those that answered (in URL order). A URL that fails stays
// pending for the next resume. `cancel` aborts the re-dial.
tl::expected<void, LifecycleError> reconnect_transport_if_pending(TransportSlot& slot,
                                                                  std::shared_ptr<const std::atomic<bool>> cancel,
                                                                  RedialOptions options = {});

}  // namespace qor::transport
