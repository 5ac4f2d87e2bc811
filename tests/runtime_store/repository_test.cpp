#include "runtime/store/repository.h"

#include <gtest/gtest.h>

#include "msgpack/writer.h"
#include "runtime/store/context_persistence.h"
#include "runtime/store/event_log_persistence.h"
#include "test_util.h"

namespace qor::runtime::store {
namespace {

using testing::hex_id;
using testing::sample_events;
using testing::sample_snapshot;

struct Fixture : ::testing::Test {
  std::shared_ptr<platform::InMemoryStorage> storage = std::make_shared<platform::InMemoryStorage>();
  std::shared_ptr<ProtocolRepository> repo = std::make_shared<ProtocolRepository>(storage);
  ProtocolRepositoryContextBridge contexts{repo};
  ProtocolRepositoryEventLogBridge logs{repo};
};

TEST(KeyLayout, TemplatesAndRefusedComponents) {
  EXPECT_EQ(*keys::full_snapshot_key("ab"), "context/ab/full_snapshot");
  EXPECT_EQ(*keys::merkle_event_log_entry_key("ab", 7), "context/ab/merkle_event_log/00000000000000000007");
  EXPECT_EQ(*keys::merkle_event_log_entry_key("ab", UINT64_MAX), "context/ab/merkle_event_log/18446744073709551615");
  EXPECT_EQ(*keys::attestation_key("c", "did:x", "a.b"), "trust/c/attestation/did:x/a.b");
  EXPECT_EQ(*keys::challenge_prefix("c", "did:x"), "trust/c/challenge/did:x/");
  EXPECT_EQ(*keys::revocation_state_key("c"), "trust/c/revocation_state");
  for (std::string bad : std::vector<std::string>{"a/b", "a\\b", "..", "a..b", std::string("a\0b", 3), "", "."}) {
    auto k = keys::full_snapshot_key(bad);
    ASSERT_FALSE(k) << keys::quoted(bad);
    EXPECT_EQ(k.error().to_string(),
              "serialization failed: invalid key component: contains forbidden characters: " + keys::quoted(bad));
    EXPECT_FALSE(keys::attestation_key("c", "did:x", bad));
    EXPECT_FALSE(keys::attestation_key("c", bad, "id"));
  }
  EXPECT_EQ(keys::quoted(std::string("q\"\\\0\x01", 5)), "\"q\\\"\\\\\\0\\u{1}\"");
  EXPECT_TRUE(keys::check_component("a.b.c"));
}

TEST_F(Fixture, SnapshotsRoundTripListAndDelete) {
  ASSERT_TRUE(contexts.persist_context(hex_id('b'), sample_snapshot(hex_id('b'), 1)));
  ASSERT_TRUE(contexts.persist_context(hex_id('a'), sample_snapshot(hex_id('a'), 1)));
  ASSERT_TRUE(contexts.persist_context(hex_id('a'), sample_snapshot(hex_id('a'), 2)));
  EXPECT_EQ(**contexts.load_context(hex_id('a')), sample_snapshot(hex_id('a'), 2));
  EXPECT_EQ(*contexts.list_persisted_contexts(), (std::vector<std::string>{hex_id('a'), hex_id('b')}));
  EXPECT_FALSE(contexts.load_context(hex_id('c'))->has_value());

  // A context whose id extends another's keeps its keys when the other goes.
  ASSERT_TRUE(contexts.persist_context("ab", sample_snapshot("ab")));
  ASSERT_TRUE(contexts.persist_context("abc", sample_snapshot("abc")));
  ASSERT_TRUE(logs.persist_entries("ab", sample_events(3)));
  ASSERT_TRUE(storage->store("mls/ab/x", util::Bytes{1}));
  ASSERT_TRUE(storage->store("trust/ab/revocation_state", util::Bytes{1}));
  ASSERT_TRUE(storage->store("trust/abc/revocation_state", util::Bytes{1}));
  EXPECT_EQ(*repo->delete_context("ab"), 6u);
  EXPECT_FALSE(contexts.load_context("ab")->has_value());
  EXPECT_TRUE(contexts.load_context("abc")->has_value());
  EXPECT_TRUE(storage->retrieve("trust/abc/revocation_state")->has_value());
  EXPECT_TRUE(contexts.delete_context("never"));

  // Keys under "context/" that are not snapshots are not listed.
  ASSERT_TRUE(storage->store("context/full_snapshot", util::Bytes{1}));
  ASSERT_TRUE(storage->store("context/x/other", util::Bytes{1}));
  EXPECT_EQ(contexts.list_persisted_contexts()->size(), 3u);
}

util::Bytes envelope(std::uint64_t version, const util::Bytes& data_of) {
  msgpack::Writer w;
  w.map_header(2);
  w.str("version");
  w.uint(version);
  w.str("data");
  w.raw(data_of);
  return w.take();
}

TEST_F(Fixture, VersionsAndDamageAreReportedAndLeftInPlace) {
  auto s = sample_snapshot(hex_id('a'));
  auto data = context::state::encode_snapshot(s).value();
  const std::string key = *keys::full_snapshot_key(hex_id('a'));
  for (std::uint64_t v : {0u, 1u, 2u}) {
    ASSERT_TRUE(storage->store(key, envelope(v, data)));
    EXPECT_EQ(**contexts.load_context(hex_id('a')), s) << v;
  }
  ASSERT_TRUE(storage->store(key, envelope(3, data)));
  EXPECT_EQ(contexts.load_context(hex_id('a')).error().to_string(), "incompatible version: stored=3, current=2");
  util::Bytes damaged = {0x82, 0xC1};
  ASSERT_TRUE(storage->store(key, damaged));
  auto r = contexts.load_context(hex_id('a'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::DeserializationFailed);
  EXPECT_EQ(**storage->retrieve(key), damaged);
  EXPECT_EQ(contexts.persist_context("a/b", s).error().kind(), StoreError::Kind::SerializationFailed);
}

TEST_F(Fixture, EventLogEntriesKeepNumericOrderAndReportGaps) {
  auto events = sample_events(11);
  for (std::uint64_t i : {2u, 0u, 1u, 10u, 3u, 4u, 5u, 6u, 7u, 8u, 9u})
    ASSERT_TRUE(logs.persist_entry(hex_id('a'), i, events[i]));
  EXPECT_EQ(*logs.load_entries(hex_id('a')), events);

  // A whole rewrite shorter than what is stored leaves exactly the new log.
  auto shorter = sample_events(3, 5);
  ASSERT_TRUE(logs.persist_entries(hex_id('a'), shorter));
  EXPECT_EQ(*logs.load_entries(hex_id('a')), shorter);
  EXPECT_EQ(storage->list_keys("context/" + hex_id('a') + "/merkle_event_log/")->size(), 3u);
  ASSERT_TRUE(logs.persist_entries(hex_id('a'), {}));
  EXPECT_TRUE(logs.load_entries(hex_id('a'))->empty());

  // A hole in the numbering is a gap, not a shorter log.
  ASSERT_TRUE(logs.persist_entries(hex_id('a'), events));
  ASSERT_TRUE(storage->delete_key(*keys::merkle_event_log_entry_key(hex_id('a'), 4)));
  auto gap = logs.load_entries(hex_id('a'));
  ASSERT_FALSE(gap);
  EXPECT_NE(gap.error().to_string().find("merkle event log gap: entry 4 missing"), std::string::npos);

  // Deleting the log leaves the snapshot.
  ASSERT_TRUE(contexts.persist_context(hex_id('a'), sample_snapshot(hex_id('a'))));
  ASSERT_TRUE(logs.delete_entries(hex_id('a')));
  EXPECT_TRUE(logs.load_entries(hex_id('a'))->empty());
  EXPECT_TRUE(contexts.load_context(hex_id('a'))->has_value());
}

TEST_F(Fixture, NoopProviderKeepsNothing) {
  NoopContextPersistence noop;
  EXPECT_TRUE(noop.persist_context("x", sample_snapshot("x")));
  EXPECT_FALSE(noop.load_context("x")->has_value());
  EXPECT_TRUE(noop.list_persisted_contexts()->empty());
  EXPECT_TRUE(noop.delete_context("x"));
}

}  // namespace
}  // namespace qor::runtime::store
