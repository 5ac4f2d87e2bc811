// One table of storage faults (the N-th write, the N-th read, every prefix
// delete) run over both persistence grades, the event log and export/import.
// In every case a failure reaches the caller as an error, and what was
// committed before is still there, whole, afterwards.
#include <gtest/gtest.h>

#include "primitives/primitives.h"
#include "runtime/context/handle.h"
#include "runtime/context/persistence/export_import.h"
#include "runtime/context/persistence/grades.h"
#include "runtime/context/persistence/merkle_provider.h"
#include "test_util.h"

namespace qor::runtime::context::persistence {
namespace {

using store::testing::FaultyStorage;
using store::testing::hex_id;
using store::testing::sample_snapshot;

struct Fault {
  std::string name;
  std::uint64_t write_at = 0, read_at = 0;
  bool prefix = false;
};

const std::string CID = hex_id('9');
const ContextId FAULT_ID = context_id_to_bytes(CID);

struct FaultLive final : SnapshotSource {
  ContextSnapshot state = sample_snapshot(CID, 1);
  ContextSnapshot copy_state() const override { return state; }
};

struct NoMls final : MlsStateExporter {
  tl::expected<util::SecretBytes, ContextError> export_crypto_state(const ContextId&) override {
    return util::SecretBytes{};
  }
};

// A store, the bridges over it, and the state committed before the fault.
struct World {
  std::shared_ptr<FaultyStorage> storage = std::make_shared<FaultyStorage>();
  std::shared_ptr<store::ProtocolRepository> repo = std::make_shared<store::ProtocolRepository>(storage);
  std::shared_ptr<store::ProtocolRepositoryContextBridge> contexts =
      std::make_shared<store::ProtocolRepositoryContextBridge>(repo);
  std::shared_ptr<store::ProtocolRepositoryEventLogBridge> logs =
      std::make_shared<store::ProtocolRepositoryEventLogBridge>(repo);
  PersistDeps deps{contexts, std::make_shared<NoMls>()};
  FaultLive live;

  std::optional<ContextSnapshot> stored() { return contexts->load_context(CID).value(); }
  std::unique_ptr<MerkleEventLogProvider> provider_with(int events) {
    auto p = std::make_unique<MerkleEventLogProvider>(logs);
    EXPECT_TRUE(p->init_event_log(FAULT_ID));
    for (int i = 0; i < events; ++i)
      EXPECT_TRUE(p->append_event(FAULT_ID, EventType::MessageSent, "did:qor:alice", util::Bytes{std::uint8_t(i)}, 1'690'000'000 + i));
    return p;
  }
  // The log a restarted provider reads back, or its refusal.
  CreationResult<std::vector<Event>> reread() {
    MerkleEventLogProvider fresh(logs);
    auto r = fresh.restore_event_log(FAULT_ID);
    if (!r) return tl::unexpected(r.error());
    return *fresh.event_log_entries(FAULT_ID);
  }
};

// What one operation reports under one fault.
struct Outcome {
  bool caller_saw_error = false;
};

using Operation = std::function<Outcome(World&, const Fault&)>;

void arm(World& w, const Fault& f) { w.storage->arm(f.write_at, f.read_at, f.prefix); }

util::Bytes creator_blob(const primitives::Ed25519KeyPair& alice) {
  struct Signer final : ExportSigner {
    const util::SecretBytes& s;
    explicit Signer(const util::SecretBytes& k) : s(k) {}
    tl::expected<util::Bytes, platform::PlatformError> sign(const std::array<std::uint8_t, 32>& d) override {
      return *primitives::ed25519_sign(s.view(), d);
    }
  } signer(alice.secret);
  MerkleEventLogProvider log;
  (void)log.init_event_log(FAULT_ID);
  for (int i = 0; i < 4; ++i) (void)log.append_event(FAULT_ID, EventType::MemberJoined, "did:qor:alice", {}, 1'700'000'000 + i);
  FaultLive live;
  auto [snapshot, events] = export_context_blocks(live, log);
  return *serialize_export(
      *create_export(std::move(snapshot), std::move(events), "did:qor:alice", ExportScope::Full, clock::SystemClock{}, signer));
}

const std::vector<std::pair<std::string, Operation>>& operations() {
  static const primitives::Ed25519KeyPair alice = primitives::ed25519_generate();
  static const util::Bytes blob = creator_blob(alice);
  static const std::vector<std::pair<std::string, Operation>> ops = {
      {"fail_closed_grade",
       [](World& w, const Fault& f) {
         EXPECT_TRUE(w.contexts->persist_context(CID, w.live.state));
         ClassSChange change([&w] { w.live.state.generation = 1; });
         w.live.state.generation = 2;
         arm(w, f);
         auto r = change.commit(persist_state_fail_closed(w.live, w.deps, CID));
         w.storage->disarm();
         EXPECT_EQ(w.live.state.generation, r ? 2u : 1u);
         EXPECT_EQ(w.stored()->generation, r ? 2u : 1u);
         return Outcome{!r};
       }},
      {"best_effort_grade",
       [](World& w, const Fault& f) {
         EXPECT_TRUE(w.contexts->persist_context(CID, w.live.state));
         w.live.state.generation = 2;
         arm(w, f);
         auto r = persist_state_best_effort(w.live, w.deps, CID).run();
         w.storage->disarm();
         EXPECT_EQ(*w.stored(), sample_snapshot(CID, r ? 2 : 1));
         return Outcome{!r};
       }},
      {"log_append",
       [](World& w, const Fault& f) {
         auto p = w.provider_with(5);
         arm(w, f);
         EXPECT_TRUE(p->append_event(FAULT_ID, EventType::MessageSent, "did:qor:bob", {}, 1'690'000'100));
         w.storage->disarm();
         const bool failed = p->mirror_error(FAULT_ID).has_value();
         auto back = w.reread();
         EXPECT_TRUE(back) << back.error();
         if (back) {
           EXPECT_EQ(back->size(), failed ? 5u : 6u);
         }
         EXPECT_TRUE(p->append_event(FAULT_ID, EventType::MessageSent, "did:qor:bob", {}, 1'690'000'101));
         EXPECT_EQ(w.reread().value(), *p->event_log_entries(FAULT_ID));
         return Outcome{failed};
       }},
      {"log_prune",
       [](World& w, const Fault& f) {
         auto p = w.provider_with(10);
         const auto basis = p->checkpoint_basis(FAULT_ID);
         protocol::context::governance::PruningPolicy policy;
         policy.size_based = protocol::context::governance::SizeBasedPolicy{4, 0};
         arm(w, f);
         EXPECT_EQ(p->prune_before_checkpoint(FAULT_ID, 10, policy), 6u);
         w.storage->disarm();
         const bool failed = p->mirror_error(FAULT_ID).has_value();
         // Read back whole (before or after the prune) or refused; never a
         // different history.
         MerkleEventLogProvider fresh(w.logs);
         if (fresh.restore_event_log(FAULT_ID)) {
           EXPECT_EQ(fresh.checkpoint_basis(FAULT_ID), basis);
         } else {
           EXPECT_TRUE(failed);
         }
         EXPECT_TRUE(p->append_event(FAULT_ID, EventType::MessageSent, "did:qor:bob", {}, 1'690'000'100));
         MerkleEventLogProvider healed(w.logs);
         EXPECT_TRUE(healed.restore_event_log(FAULT_ID));
         EXPECT_EQ(healed.checkpoint_basis(FAULT_ID), p->checkpoint_basis(FAULT_ID));
         return Outcome{failed};
       }},
      {"log_restore",
       [](World& w, const Fault& f) {
         auto p = w.provider_with(5);
         MerkleEventLogProvider fresh(w.logs);
         arm(w, f);
         auto r = fresh.restore_event_log(FAULT_ID);
         w.storage->disarm();
         if (r) {
           EXPECT_EQ(fresh.event_log_entries(FAULT_ID), p->event_log_entries(FAULT_ID));
         } else {
           EXPECT_FALSE(fresh.event_log_entries(FAULT_ID).has_value());
         }
         EXPECT_EQ(w.reread().value(), *p->event_log_entries(FAULT_ID));
         return Outcome{!r};
       }},
      {"export_import",
       [](World& w, const Fault& f) {
         arm(w, f);
         bool failed = false;
         auto e = deserialize_export(blob);
         EXPECT_TRUE(e);
         EXPECT_TRUE(validate_export_for_import(*e, alice.public_key));
         MerkleEventLogProvider member(w.logs);
         if (!member.import_event_log_data(FAULT_ID, e->event_log_data)) failed = true;
         else if (!w.contexts->persist_context(CID, e->snapshot)) failed = true;
         w.storage->disarm();
         auto snapshot = w.stored();
         if (snapshot) {
           EXPECT_EQ(*snapshot, e->snapshot);
           EXPECT_EQ(*event_log::encode_event_list(w.reread().value()), e->event_log_data);
         } else {
           EXPECT_TRUE(failed);
         }
         return Outcome{failed};
       }},
      {"delete_context",
       [](World& w, const Fault& f) {
         auto p = w.provider_with(3);
         EXPECT_TRUE(w.contexts->persist_context(CID, w.live.state));
         arm(w, f);
         auto r = w.contexts->delete_context(CID);
         w.storage->disarm();
         auto snapshot = w.contexts->load_context(CID);
         EXPECT_TRUE(snapshot);
         if (r) {
           EXPECT_FALSE(snapshot->has_value());
         } else if (*snapshot) {
           EXPECT_EQ(**snapshot, w.live.state);
         }
         return Outcome{!r};
       }},
  };
  return ops;
}

class FaultTable : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultTable, FailuresReachTheCallerAndCommittedDataSurvives) {
  for (const auto& [name, op] : operations()) {
    SCOPED_TRACE(name);
    World w;
    auto outcome = op(w, GetParam());
    if (w.storage->injected > 0) {
      EXPECT_TRUE(outcome.caller_saw_error);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable,
                         ::testing::Values(Fault{"none"}, Fault{"write1", 1}, Fault{"write2", 2}, Fault{"write3", 3},
                                           Fault{"write4", 4}, Fault{"write6", 6}, Fault{"read1", 0, 1},
                                           Fault{"read2", 0, 2}, Fault{"read3", 0, 3}, Fault{"read5", 0, 5},
                                           Fault{"prefix", 0, 0, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qor::runtime::context::persistence
