#include "runtime/context/persistence/grades.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "runtime/context/state/governance.h"
#include "test_util.h"

namespace qor::runtime::context::persistence {
namespace {

using store::testing::CountingRecorder;
using store::testing::FaultyStorage;
using store::testing::hex_id;
using store::testing::sample_snapshot;

// The live state of a test context: a snapshot-shaped record the test changes.
struct GradesLive final : SnapshotSource {
  ContextSnapshot state = sample_snapshot(hex_id('e'));
  std::optional<protocol::context::governance::GovernanceEngineState> engine;
  ContextSnapshot copy_state() const override { return state; }
  std::optional<protocol::context::governance::GovernanceEngineState> copy_engine_state() const override {
    return engine;
  }
};

struct Mls final : MlsStateExporter {
  bool fail = false;
  tl::expected<util::SecretBytes, ContextError> export_crypto_state(const std::array<std::uint8_t, 32>&) override {
    if (fail) return tl::unexpected(ContextError::crypto("MLS group destroyed"));
    return util::SecretBytes(util::Bytes{1, 2, 3});
  }
};

struct GradesTest : ::testing::Test {
  std::shared_ptr<FaultyStorage> storage = std::make_shared<FaultyStorage>();
  std::shared_ptr<store::ProtocolRepository> repo = std::make_shared<store::ProtocolRepository>(storage);
  std::shared_ptr<store::ContextPersistence> bridge = std::make_shared<store::ProtocolRepositoryContextBridge>(repo);
  std::shared_ptr<Mls> mls = std::make_shared<Mls>();
  PersistDeps deps{bridge, mls};
  std::shared_ptr<CountingRecorder> counts = std::make_shared<CountingRecorder>();
  std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
  GradesLive live;
  const std::string id = hex_id('e');
  void SetUp() override {
    metrics::set_recorder(counts);
    log::set_sink(sink);
  }
  void TearDown() override {
    metrics::set_recorder(nullptr);
    log::set_sink(nullptr);
  }
  std::uint64_t failures() { return counts->count(metrics::PERSISTENCE_FAILURES_TOTAL); }
  std::optional<ContextSnapshot> stored() { return *bridge->load_context(id); }
};

TEST_F(GradesTest, SnapshotIsTakenAtTheCallWithTheMlsState) {
  live.state.event_log_merkle_root[0] = 9;
  auto write = persist_state_best_effort(live, deps, id);
  live.state.generation = 77;  // after the call: not in the write
  ASSERT_TRUE(write.run());
  EXPECT_EQ(stored()->generation, 1u);
  EXPECT_EQ(stored()->mls_crypto_state, (util::Bytes{1, 2, 3}));
  EXPECT_EQ(stored()->event_log_merkle_root, state::Id32{});

  mls->fail = true;
  ASSERT_TRUE(persist_state_fail_closed(live, deps, id).run());
  EXPECT_TRUE(stored()->needs_reconnect);
  EXPECT_TRUE(stored()->mls_crypto_state.empty());
  EXPECT_FALSE(live.state.needs_reconnect);
  EXPECT_EQ(failures(), 0u);
  ASSERT_EQ(sink->entries().size(), 1u);
  EXPECT_EQ(sink->entries()[0].level, log::Level::Warn);
}

TEST_F(GradesTest, FailedWritesAreCountedLoggedAndReported) {
  storage->arm(1, 0, false);
  auto closed = persist_state_fail_closed(live, deps, id).run();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(), "persistence failed: fail-closed persist failed for context '" + id +
                                            "': storage error: storage error: injected write failure");
  storage->arm(1, 0, false);
  auto best = persist_state_best_effort(live, deps, id, "qor_runtime::context::ttl_close_helpers").run();
  ASSERT_FALSE(best);  // handed back; the caller goes on
  EXPECT_EQ(failures(), 2u);
  auto entries = sink->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, log::Level::Error);
  EXPECT_EQ(entries[1].level, log::Level::Warn);
  EXPECT_EQ(entries[1].target, "qor_runtime::context::ttl_close_helpers");
  EXPECT_EQ(entries[1].message, "failed to persist context snapshot");
  EXPECT_FALSE(stored().has_value());

  PersistDeps noop{std::make_shared<store::NoopContextPersistence>(), mls};
  EXPECT_TRUE(persist_state_fail_closed(live, noop, id).run());
  EXPECT_EQ(failures(), 2u);
}

TEST_F(GradesTest, ClassSChangeStandsOnlyWhenItsWriteSucceeds) {
  auto change_threshold = [&](std::uint32_t to) {
    const std::uint32_t before = live.state.threshold_value;
    ClassSChange change([&, before] { live.state.threshold_value = before; });
    live.state.threshold_value = to;
    return change;
  };
  {
    auto change = change_threshold(5);
    storage->arm(1, 0, false);
    auto r = change.commit(persist_state_fail_closed(live, deps, id));
    ASSERT_FALSE(r);
    EXPECT_EQ(live.state.threshold_value, 2u);  // undone at once
    EXPECT_FALSE(change.pending());
  }
  {
    auto change = change_threshold(6);
    ASSERT_TRUE(change.commit(persist_state_fail_closed(live, deps, id)));
  }
  EXPECT_EQ(live.state.threshold_value, 6u);
  EXPECT_EQ(stored()->threshold_value, 6u);
  { auto dropped = change_threshold(7); }  // never committed
  EXPECT_EQ(live.state.threshold_value, 6u);
}

TEST_F(GradesTest, OpenVotesAreWrittenBeforeTheSnapshotAndReadBackWithIt) {
  namespace gov = protocol::context::governance;
  using C = gov::GovernanceModelConfig;
  const std::vector<did::DID> voters{did::DID::from("did:v1"), did::DID::from("did:v2")};
  live.state.governance_model_config = C::Majority{3'600, 5'000};
  gov::GovernanceProposal open;
  open.proposal_id.fill(7);
  open.proposer_did = voters[0];
  open.voting_deadline = 10;
  live.engine = gov::GovernanceEngineState{C::Majority{3'600, 5'000}, voters, {open}};

  storage->arm(1, 0, false);  // the engine state's write fails: no snapshot either
  EXPECT_FALSE(persist_state_fail_closed(live, deps, id).run());
  EXPECT_FALSE(stored());
  storage->arm(2, 0, false);  // the snapshot's write fails: reported
  EXPECT_FALSE(persist_state_fail_closed(live, deps, id).run());
  storage->disarm();
  ASSERT_TRUE(persist_state_best_effort(live, deps, id).run());

  auto snapshot = *stored();
  auto saved = store::load_engine_state_for(*bridge, id, snapshot);
  ASSERT_TRUE(saved && *saved);
  auto engine = state::restore_governance_engine_from_snapshot(snapshot, nullptr, **saved);
  ASSERT_TRUE(engine);
  EXPECT_EQ((*engine)->pending_proposal_ids().size(), 1u);

  // A snapshot of another configuration than the saved votes: the votes are dropped.
  snapshot.governance_model_config = C::Majority{7'200, 5'000};
  auto stale = store::load_engine_state_for(*bridge, id, snapshot);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
  EXPECT_TRUE(state::restore_governance_engine_from_snapshot(snapshot, nullptr, *stale));
  // Deleting the context takes the votes with it.
  ASSERT_TRUE(bridge->delete_context(id));
  EXPECT_FALSE(*bridge->load_engine_state(id));
}

}  // namespace
}  // namespace qor::runtime::context::persistence

namespace qor::runtime::context::persistence {
namespace {

TEST(InitBroadcast, GatedOnlyForTheGatedTemplateWithTheCreatorAsAuthor) {
  namespace p = protocol::context::params;
  p::ContextParams params;
  EXPECT_FALSE(init_broadcast_context("ctx", params, "did:qor:alice")->has_value());
  params.mode = p::ContextMode::Broadcast;
  params.template_id = p::TemplateId::GatedBroadcast;
  auto gated = init_broadcast_context("ctx", params, "did:qor:alice");
  ASSERT_TRUE(gated && *gated);
  auto snap = (*gated)->to_snapshot();
  EXPECT_EQ(snap.admission, protocol::context::broadcast::BroadcastAdmission::Gated);
  ASSERT_EQ(snap.authors.size(), 1u);
  EXPECT_EQ(snap.authors.begin()->first, "did:qor:alice");
  params.template_id = p::TemplateId::PublicBroadcast;
  EXPECT_EQ((*init_broadcast_context("ctx", params, "did:qor:alice"))->to_snapshot().admission,
            protocol::context::broadcast::BroadcastAdmission::Open);
}

}  // namespace
}  // namespace qor::runtime::context::persistence
