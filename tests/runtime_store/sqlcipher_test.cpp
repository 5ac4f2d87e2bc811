// A context's snapshot and event log in the encrypted SQLite store: whole
// after the store is closed and opened again, and after the writing process
// is killed with SIGKILL in the middle of its writes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "event_log/tree.h"
#include "platform/sqlite_storage.h"
#include "runtime/store/context_persistence.h"
#include "runtime/store/event_log_persistence.h"
#include "support/killed_writer.h"
#include "test_util.h"

namespace qor::runtime::store {
namespace {

using testing::hex_id;
using testing::sample_events;
using testing::sample_snapshot;
using testing::ScratchDir;

const util::Bytes DB_KEY(32, 7);

struct Opened {
  std::shared_ptr<platform::SqliteStorage> storage;
  std::shared_ptr<ProtocolRepository> repo;
  ProtocolRepositoryContextBridge contexts;
  ProtocolRepositoryEventLogBridge logs;
};

Opened open_store(const ScratchDir& d) {
  auto s = platform::SqliteStorage::open(d.path() / "db", DB_KEY);
  if (!s) throw std::runtime_error(s.error().to_string());
  auto repo = std::make_shared<ProtocolRepository>(*s);
  return Opened{*s, repo, ProtocolRepositoryContextBridge(repo), ProtocolRepositoryEventLogBridge(repo)};
}

TEST(SqlCipherStore, SnapshotAndLogComeBackAfterReopen) {
  ScratchDir d;
  const auto id = hex_id('c');
  auto snapshot = sample_snapshot(id, 9);
  snapshot.mls_crypto_state = util::Bytes(300, 0xAB);
  auto events = sample_events(25);
  {
    auto st = open_store(d);
    ASSERT_TRUE(st.contexts.persist_context(id, snapshot));
    ASSERT_TRUE(st.logs.persist_entries(id, events));
    st.storage->close();
  }
  auto st = open_store(d);
  EXPECT_EQ(**st.contexts.load_context(id), snapshot);
  EXPECT_EQ(*st.logs.load_entries(id), events);
  EXPECT_EQ(*st.contexts.list_persisted_contexts(), std::vector<std::string>{id});
}

TEST(SqlCipherStore, KilledWriterLeavesSnapshotAndLogWhole) {
  ScratchDir d;
  const auto id = hex_id('d');
  const auto chain = sample_events(4000);
  for (int round = 0; round < 3; ++round) {
    std::uint64_t start = 0;
    {
      auto st = open_store(d);
      start = st.logs.load_entries(id)->size();
    }
    test_support::kill_writer_mid_stream(
        [&](int ready_fd) {
          auto st = open_store(d);
          for (std::uint64_t i = start; i < chain.size(); ++i) {
            if (!st.logs.persist_entry(id, i, chain[i])) ::_exit(2);
            if (!st.contexts.persist_context(id, sample_snapshot(id, i + 1))) ::_exit(2);
            if (i == start && ::write(ready_fd, "r", 1) != 1) ::_exit(3);
          }
        },
        std::chrono::milliseconds(30 + 25 * round));
    if (::testing::Test::HasFatalFailure()) return;

    auto st = open_store(d);
    auto snapshot = st.contexts.load_context(id);
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_TRUE(snapshot->has_value());
    auto log = st.logs.load_entries(id);
    ASSERT_TRUE(log) << log.error();
    const std::uint64_t g = (*snapshot)->generation;
    EXPECT_EQ(**snapshot, sample_snapshot(id, g));
    ASSERT_TRUE(log->size() == g || log->size() == g + 1) << log->size() << " entries, snapshot " << g;
    EXPECT_GT(log->size(), start);
    EXPECT_TRUE(std::equal(log->begin(), log->end(), chain.begin()));
    EXPECT_TRUE(event_log::tree::rebuild(id, *log));
  }
}

}  // namespace
}  // namespace qor::runtime::store
