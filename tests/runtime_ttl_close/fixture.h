#pragma once
// A context actor's state and services for the TTL/close tests: a store of
// snapshots, an event log and key destruction whose operations can be made
// to fail, and relays that count deletions.
#include <atomic>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "protocol/roles/ceiling.h"
#include "runtime/context/persistence/merkle_provider.h"
#include "runtime/executor/asio.h"
#include "runtime/ttl_close/handlers.h"

namespace qor::runtime::ttl_close::testing {

namespace asio = boost::asio;
using context::ContextHandle;
using context::ContextState;
using context::state::ContextSnapshot;
using event_log::EventType;
using protocol::context::params::MemoryScope;

inline const std::string OWNER = "did:dht:zowner";
inline const std::string MEMBER = "did:dht:zmember";
inline const std::string REMOTE = "did:dht:zremote";
inline const std::string CONTEXT = std::string(63, '0') + "1";
inline constexpr std::uint64_t CREATED = 1'000'000;
inline constexpr std::uint64_t TTL = 3'600;

class Snapshots final : public store::ContextPersistence {
 public:
  store::StoreResult<void> persist_context(std::string_view id, const ContextSnapshot& s) override {
    std::lock_guard lk(mu_);
    if (fail) return tl::unexpected(store::StoreError::storage(platform::PlatformError::storage("injected")));
    stored_[std::string(id)] = s;
    return {};
  }
  store::StoreResult<std::optional<ContextSnapshot>> load_context(std::string_view id) override {
    std::lock_guard lk(mu_);
    auto it = stored_.find(std::string(id));
    if (it == stored_.end()) return std::optional<ContextSnapshot>();
    return std::optional<ContextSnapshot>(it->second);
  }
  store::StoreResult<void> delete_context(std::string_view id) override {
    std::lock_guard lk(mu_);
    stored_.erase(std::string(id));
    return {};
  }
  store::StoreResult<std::vector<std::string>> list_persisted_contexts() override { return std::vector<std::string>{}; }
  std::optional<ContextSnapshot> get(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = stored_.find(id);
    if (it == stored_.end()) return std::nullopt;
    return it->second;
  }
  std::atomic<bool> fail{false};

 private:
  std::mutex mu_;
  std::map<std::string, ContextSnapshot> stored_;
};

// The system's in-memory log, with reads and appends that fail on request.
class FlakyLog final : public context::persistence::ContextEventLogProvider {
 public:
  using Id = context::persistence::ContextId;
  std::atomic<bool> unreadable{false};
  std::atomic<bool> fail_append{false};
  context::persistence::MerkleEventLogProvider inner;

  context::persistence::CreationResult<void> init_event_log(const Id& id) override { return inner.init_event_log(id); }
  context::persistence::CreationResult<void> append_event(const Id& id, EventType t, std::string a, util::Bytes p,
                                                          std::uint64_t ts) override {
    if (fail_append)
      return tl::unexpected(protocol::context::builder::ContextCreationError::event_log("injected append failure"));
    return inner.append_event(id, t, std::move(a), std::move(p), ts);
  }
  context::persistence::CreationResult<void> destroy_event_log(const Id& id) override { return inner.destroy_event_log(id); }
  std::optional<std::vector<event_log::Event>> event_log_entries(const Id& id) const override {
    if (unreadable) return std::nullopt;
    return inner.event_log_entries(id);
  }
  context::persistence::ContextResult<util::Bytes> export_event_log_data(const Id& id) const override {
    return inner.export_event_log_data(id);
  }
  context::persistence::ContextResult<void> import_event_log_data(const Id& id, util::Bytes d) override {
    return inner.import_event_log_data(id, std::move(d));
  }
  context::persistence::ContextResult<event_log::Hash> event_log_merkle_root(const Id& id) const override {
    return inner.event_log_merkle_root(id);
  }
  context::persistence::CreationResult<void> restore_event_log(const Id& id) override { return inner.restore_event_log(id); }
  std::optional<std::uint64_t> prune_before_checkpoint(const Id& id, std::uint64_t n,
                                                       const protocol::context::governance::PruningPolicy& p) override {
    return inner.prune_before_checkpoint(id, n, p);
  }
  context::persistence::ContextResult<event_log::proof::InclusionProof> prove_event_inclusion(
      const Id& id, std::uint64_t i) const override {
    return inner.prove_event_inclusion(id, i);
  }
  context::persistence::ContextResult<event_log::proof::ConsistencyProof> prove_event_consistency(
      const Id& id, std::uint64_t n) const override {
    return inner.prove_event_consistency(id, n);
  }
  std::size_t count(const Id& id, EventType type) const {
    std::size_t n = 0;
    const auto entries = inner.event_log_entries(id);
    for (const auto& e : *entries) n += e.event_type == type;
    return n;
  }
};

class FakeKeys final : public ContextKeys {
 public:
  std::atomic<bool> fail_group{false}, fail_sender{false};
  std::atomic<int> groups_destroyed{0}, senders_destroyed{0};
  Result<void> destroy_mls_group(const std::string&, const crypto::mls::ContextId&) override {
    if (fail_group) return tl::unexpected(ContextError::crypto("group destruction failed"));
    ++groups_destroyed;
    return {};
  }
  Result<void> destroy_sender_key(const std::string&, const crypto::mls::ContextId&) override {
    if (fail_sender) return tl::unexpected(ContextError::crypto("sender key destruction failed"));
    ++senders_destroyed;
    return {};
  }
};

class CountingRelays final : public RelayCleaner {
 public:
  std::atomic<int> deletions{0};
  std::atomic<int> stall_ms{0};
  Result<void> delete_published(const crypto::mls::ContextId&) override {
    if (stall_ms) std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms.load()));
    ++deletions;
    return {};
  }
};

struct Rig {
  std::unique_ptr<executor::Runtime> rt = std::move(*executor::Runtime::create({2, 2}));
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>((CREATED + TTL) * 1000);
  std::shared_ptr<Snapshots> snapshots = std::make_shared<Snapshots>();
  std::shared_ptr<FlakyLog> log = std::make_shared<FlakyLog>();
  std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
  std::shared_ptr<CountingRelays> relays = std::make_shared<CountingRelays>();
  std::vector<std::pair<std::string, ContextEvent>> events;
  std::mutex events_mu;
  std::shared_ptr<TtlCloseHandlers> handlers;
  MemoryScope scope = MemoryScope::Ephemeral;
  bool with_ttl = true;
  bool single_admin = true;

  explicit Rig(Millis relay_budget = RELAY_BUDGET) {
    TtlCloseServices services;
    services.keys = keys;
    services.event_log = log;
    services.relays = relays;
    services.relay_budget = relay_budget;
    services.emit = [this](const std::string& id, const ContextEvent& e) {
      std::lock_guard lk(events_mu);
      events.emplace_back(id, e);
    };
    handlers = std::make_shared<TtlCloseHandlers>(std::move(services));
    (void)log->init_event_log(context::context_id_to_bytes(CONTEXT));
  }

  actor::ActorDeps deps() {
    actor::ActorDeps d;
    d.runtime = rt.get();
    d.time = std::make_shared<actor::SystemTime>();
    d.clock = clock;
    d.persist.persistence = snapshots;
    d.local_dids = std::make_shared<actor::LocalDids>();
    d.local_dids->insert(OWNER);
    d.local_dids->insert(MEMBER);
    return d;
  }

  // An Active context of OWNER (admin) and MEMBER, or one rebuilt from a
  // persisted snapshot as a restart would.
  actor::PerContextState state(std::optional<ContextSnapshot> from = std::nullopt) {
    protocol::context::params::ContextParams params;
    if (with_ttl) params.ttl = protocol::context::params::Duration{TTL, 0};
    params.memory_scope = scope;
    if (!single_admin) params.governance = protocol::context::params::GovernanceModel::Majority{};
    ContextHandle h(CONTEXT, params);
    ContextSnapshot snap;
    if (from) {
      snap = *from;
      if (snap.state != ContextState::Creating) {
        if (snap.state != ContextState::Active) (void)h.transition_to(ContextState::Active);
        (void)h.transition_to(snap.state);
      }
    } else {
      (void)h.transition_to(ContextState::Active);
      snap.context_id = CONTEXT;
      snap.creation_timestamp_secs = CREATED;
      snap.context_params = params;
      clock::ManualClock at(CREATED * 1000);
      snap.role_state = protocol::context::roles::ContextRoleState::make(
                            CONTEXT, OWNER, protocol::context::roles::default_ceiling(), {}, at)
                            .value();
      (void)snap.role_state.system_assign_role(MEMBER, "member", at);
      snap.membership.add_member(OWNER, "admin", {});
      snap.membership.add_member(MEMBER, "member", {});
    }
    return actor::PerContextState(std::move(h), std::move(snap), OWNER);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return std::move(*executor::block_on(*rt, std::move(task)));
  }
  std::size_t leaves(EventType t) const { return log->count(context::context_id_to_bytes(CONTEXT), t); }
  std::optional<ContextState> persisted_state() {
    auto s = snapshots->get(CONTEXT);
    if (!s) return std::nullopt;
    return s->state;
  }
  std::vector<std::string> event_kinds() {
    std::lock_guard lk(events_mu);
    std::vector<std::string> out;
    for (const auto& [id, e] : events) out.emplace_back(protocol::context::kind_name(e));
    return out;
  }
};

}  // namespace qor::runtime::ttl_close::testing
