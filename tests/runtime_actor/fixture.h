#pragma once
// Shared pieces of the actor and supervisor tests: a store whose writes can
// be made to fail, a state builder, and a rig with a runtime, hand-driven
// time and a clock.
#include "runtime/actor/actor.h"
#include "runtime/actor/class_s.h"
#include "runtime/executor/asio.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

namespace qor::runtime::actor::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class FakePersistence final : public store::ContextPersistence {
 public:
  store::StoreResult<void> persist_context(std::string_view id, const ContextSnapshot& s) override {
    std::lock_guard lk(mu);
    ++attempts;
    if (fail_next > 0) {
      --fail_next;
      return tl::unexpected(store::StoreError::storage(platform::PlatformError::storage("injected write error")));
    }
    stored[std::string(id)] = s;
    return {};
  }
  store::StoreResult<std::optional<ContextSnapshot>> load_context(std::string_view id) override {
    std::lock_guard lk(mu);
    auto it = stored.find(std::string(id));
    if (it == stored.end()) return std::optional<ContextSnapshot>();
    return std::optional<ContextSnapshot>(it->second);
  }
  store::StoreResult<void> delete_context(std::string_view id) override {
    std::lock_guard lk(mu);
    stored.erase(std::string(id));
    return {};
  }
  store::StoreResult<std::vector<std::string>> list_persisted_contexts() override {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& [k, _] : stored) out.push_back(k);
    return out;
  }
  std::optional<ContextSnapshot> get(const std::string& id) {
    std::lock_guard lk(mu);
    auto it = stored.find(id);
    if (it == stored.end()) return std::nullopt;
    return it->second;
  }
  int writes() {
    std::lock_guard lk(mu);
    return attempts;
  }
  void fail(int n) {
    std::lock_guard lk(mu);
    fail_next = n;
  }

 private:
  std::mutex mu;
  std::map<std::string, ContextSnapshot> stored;
  int attempts = 0;
  int fail_next = 0;
};

inline std::string context_id(int n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", n);
  return buf;
}

// An Active context with the given id.
inline PerContextState active_state(const std::string& id, std::string owner = "did:key:owner") {
  ContextHandle h(id, {});
  (void)h.transition_to(ContextState::Active);
  ContextSnapshot snap;
  snap.context_id = id;
  return PerContextState(std::move(h), std::move(snap), std::move(owner));
}

struct Rig {
  std::unique_ptr<executor::Runtime> rt = std::move(*executor::Runtime::create({.workers = 2, .blocking_threads = 2}));
  std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(1'700'000'000'000);
  std::shared_ptr<FakePersistence> store = std::make_shared<FakePersistence>();

  ActorDeps deps(std::shared_ptr<FamilyHandlers> handlers = nullptr) {
    ActorDeps d;
    d.runtime = rt.get();
    d.time = time;
    d.clock = clock;
    d.persist.persistence = store;
    d.handlers = std::move(handlers);
    d.local_dids = std::make_shared<LocalDids>();
    return d;
  }

  // Runs the actor on a strand; the future ends with the loop (or its exception).
  std::future<void> spawn(PerContextState s, ActorDeps d, MailboxReceiver rx) {
    auto actor = std::make_shared<ContextActor>(std::move(s), std::move(d), std::move(rx));
    return asio::co_spawn(asio::make_strand(executor::worker_executor(*rt)),
                          [actor]() -> asio::awaitable<void> { co_await actor->run(); }, asio::use_future);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return std::move(*executor::block_on(*rt, std::move(task)));
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(executor::worker_executor(*rt)), std::move(task), asio::use_future);
  }

  // Waits (bounded) until `n` tasks sleep on the hand-driven time.
  void wait_sleepers(std::size_t n) {
    for (int i = 0; i < 20'000 && time->sleepers() < n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(time->sleepers(), n);
  }
  template <class Pred>
  static void wait_until(Pred p) {
    for (int i = 0; i < 20'000 && !p(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(p());
  }
};

}  // namespace qor::runtime::actor::testing
