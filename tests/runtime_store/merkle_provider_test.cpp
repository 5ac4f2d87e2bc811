#include "runtime/context/persistence/merkle_provider.h"

#include <gtest/gtest.h>

#include "runtime/context/handle.h"
#include "test_util.h"

namespace qor::runtime::context::persistence {
namespace {

using store::testing::FaultyStorage;

struct MerkleFixedClock final : clock::Clock {
  std::uint64_t now = 1'700'000'000;
  std::uint64_t now_secs() const override { return now; }
  std::uint64_t now_millis() const override { return now * 1000; }
};

const ContextId MERKLE_ID = context_id_to_bytes(std::string(64, 'a'));

struct ProviderTest : ::testing::Test {
  std::shared_ptr<FaultyStorage> storage = std::make_shared<FaultyStorage>();
  std::shared_ptr<store::ProtocolRepository> repo = std::make_shared<store::ProtocolRepository>(storage);
  std::shared_ptr<store::EventLogPersistence> bridge = std::make_shared<store::ProtocolRepositoryEventLogBridge>(repo);
  std::shared_ptr<MerkleFixedClock> clock = std::make_shared<MerkleFixedClock>();
  MerkleEventLogProvider provider{bridge, clock};

  void append(MerkleEventLogProvider& p, int n, std::uint64_t t0 = 1'690'000'000) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(p.append_event(MERKLE_ID, EventType::MessageSent, "did:qor:alice", util::Bytes{std::uint8_t(i)}, t0 + i));
  }
  // What a fresh provider over the same store restores.
  CreationResult<MerkleEventLogProvider*> reloaded(MerkleEventLogProvider& fresh) {
    auto r = fresh.restore_event_log(MERKLE_ID);
    if (!r) return tl::unexpected(r.error());
    return &fresh;
  }
};

TEST_F(ProviderTest, MissingLogErrorsCarryTheirPrefixTwice) {
  auto r = provider.append_context_event(MERKLE_ID, EventType::MemberJoined, "did:qor:a", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "event log operation failed: event log operation failed: no event log for context " +
                                       std::string(64, 'a'));
  EXPECT_TRUE(storage->dump().empty());
  auto bad = provider.import_event_log_data(MERKLE_ID, util::Bytes{0xC1});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("event log operation failed: event log operation failed: failed to "
                                          "deserialize event log: ",
                                          0),
            0u);
}

TEST_F(ProviderTest, RestoreGivesBackTheLogAndFailsClosedOnDamage) {
  ASSERT_TRUE(provider.init_event_log(MERKLE_ID));
  append(provider, 6);
  ASSERT_TRUE(provider.append_role_assigned_leaf(MERKLE_ID, "did:qor:alice", "did:qor:bob", "member", 1'690'000'100));
  MerkleEventLogProvider fresh(bridge, clock);
  ASSERT_TRUE(fresh.restore_event_log(MERKLE_ID));
  EXPECT_EQ(fresh.event_log_entries(MERKLE_ID), provider.event_log_entries(MERKLE_ID));
  EXPECT_EQ(*fresh.event_log_merkle_root(MERKLE_ID), *provider.event_log_merkle_root(MERKLE_ID));
  EXPECT_EQ(fresh.event_log_entries(MERKLE_ID)->back().event_type, EventType::RoleAssigned);

  // A damaged entry fails the restore; what the provider held stays.
  ASSERT_TRUE(storage->store(*store::keys::merkle_event_log_entry_key(std::string(64, 'a'), 2), util::Bytes{0xC1}));
  auto r = fresh.restore_event_log(MERKLE_ID);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("failed to load persisted event log"), std::string::npos);
  EXPECT_EQ(fresh.event_log_entries(MERKLE_ID)->size(), 7u);

  // So does a hole left by a lost write, and a store that cannot be read.
  ASSERT_TRUE(storage->delete_key(*store::keys::merkle_event_log_entry_key(std::string(64, 'a'), 2)));
  EXPECT_NE(fresh.restore_event_log(MERKLE_ID).error().to_string().find("gap"), std::string::npos);
  storage->arm(0, 1, false);
  EXPECT_FALSE(MerkleEventLogProvider(bridge, clock).restore_event_log(MERKLE_ID));
}

TEST_F(ProviderTest, AMissedEntryIsReportedAndHealedByTheNextWrite) {
  ASSERT_TRUE(provider.init_event_log(MERKLE_ID));
  append(provider, 3);
  storage->arm(1, 0, false);
  append(provider, 1);  // the write of entry 3 fails
  storage->disarm();
  ASSERT_TRUE(provider.mirror_error(MERKLE_ID).has_value());
  EXPECT_EQ(provider.mirror_error(MERKLE_ID)->kind(), store::StoreError::Kind::Storage);
  append(provider, 1);  // rewrites the whole log
  EXPECT_FALSE(provider.mirror_error(MERKLE_ID).has_value());
  MerkleEventLogProvider fresh(bridge, clock);
  ASSERT_TRUE(fresh.restore_event_log(MERKLE_ID));
  EXPECT_EQ(fresh.event_log_entries(MERKLE_ID), provider.event_log_entries(MERKLE_ID));
}

TEST_F(ProviderTest, PruneRenumbersButKeepsTheWholeHistoryBasis) {
  MerkleEventLogProvider unpruned;
  ASSERT_TRUE(provider.init_event_log(MERKLE_ID));
  ASSERT_TRUE(unpruned.init_event_log(MERKLE_ID));
  append(provider, 10);
  append(unpruned, 10);
  protocol::context::governance::PruningPolicy policy;
  policy.size_based = protocol::context::governance::SizeBasedPolicy{4, 0};
  EXPECT_EQ(provider.prune_before_checkpoint(MERKLE_ID, 0, policy), 0u);
  EXPECT_EQ(provider.prune_before_checkpoint(MERKLE_ID, 3, policy), 3u);
  auto kept = *provider.event_log_entries(MERKLE_ID);
  ASSERT_EQ(kept.size(), 7u);
  EXPECT_EQ(kept.front().sequence, 0u);
  EXPECT_EQ(kept.back().sequence, 6u);
  EXPECT_EQ(kept.front().payload.data, util::Bytes{3});
  EXPECT_NE(*provider.event_log_merkle_root(MERKLE_ID), *unpruned.event_log_merkle_root(MERKLE_ID));
  EXPECT_EQ(provider.checkpoint_basis(MERKLE_ID), unpruned.checkpoint_basis(MERKLE_ID));

  // Prune again, append on both, restart: still the same basis.
  EXPECT_EQ(provider.prune_before_checkpoint(MERKLE_ID, 9, policy), 3u);
  append(provider, 5, 1'690'000'010);
  append(unpruned, 5, 1'690'000'010);
  EXPECT_EQ(provider.checkpoint_basis(MERKLE_ID), unpruned.checkpoint_basis(MERKLE_ID));
  MerkleEventLogProvider fresh(bridge, clock);
  ASSERT_TRUE(fresh.restore_event_log(MERKLE_ID));
  EXPECT_EQ(fresh.checkpoint_basis(MERKLE_ID), unpruned.checkpoint_basis(MERKLE_ID));
  EXPECT_EQ(fresh.checkpoint_basis(MERKLE_ID)->event_count, 15u);

  // Entries from before the prune do not fit the stored base: refused.
  ASSERT_TRUE(bridge->persist_entries(std::string(64, 'a'), *unpruned.event_log_entries(MERKLE_ID)));
  EXPECT_NE(MerkleEventLogProvider(bridge, clock).restore_event_log(MERKLE_ID).error().to_string().find("does not match"),
            std::string::npos);
}

TEST_F(ProviderTest, AgeRuleUsesTheFloorOfThirtyDays) {
  ASSERT_TRUE(provider.init_event_log(MERKLE_ID));
  append(provider, 4, clock->now - 2'592'000 - 10);  // the first events are past the floor
  append(provider, 2, clock->now - 100);
  protocol::context::governance::PruningPolicy policy;
  policy.time_based = protocol::context::governance::TimeBasedPolicy{60};
  EXPECT_EQ(provider.prune_before_checkpoint(MERKLE_ID, 6, policy), 4u);
  EXPECT_EQ(provider.event_log_entries(MERKLE_ID)->size(), 2u);
}

TEST(Frontier, RootMatchesTheTreeForEverySize) {
  event_log::EventLog log;
  Frontier f;
  EXPECT_EQ(f.root(), event_log::tree::empty_root());
  for (const auto& e : store::testing::sample_events(70)) {
    ASSERT_TRUE(event_log::tree::append_unsigned_event(log, e));
    f.push(log.leaves.back());
    ASSERT_EQ(f.root(), event_log::tree::root(log)) << log.leaves.size();
  }
}

}  // namespace
}  // namespace qor::runtime::context::persistence
