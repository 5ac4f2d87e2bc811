#include "protocol/economy/velocity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/log.h"

namespace qor::protocol::economy::antispam {
namespace {

const did::DID ALICE_VELOCITY("did:dht:alice");
const did::DID BOB_VELOCITY("did:dht:bob");

TEST(SenderVelocityTracker, WindowAndPruning) {
  SenderVelocityTracker t;
  t.record_message(ALICE_VELOCITY, 500);  // after `now`: still live
  t.record_message(ALICE_VELOCITY, 39);
  t.record_message(ALICE_VELOCITY, 40);
  EXPECT_EQ(t.get_velocity(ALICE_VELOCITY, 30), 3u);
  EXPECT_EQ(t.snapshot_entries().at("did:dht:alice").size(), 3u);  // nothing pruned yet
  EXPECT_EQ(t.get_velocity(ALICE_VELOCITY, 100), 2u);                        // 39 pruned, 40 live
  EXPECT_EQ(t.snapshot_entries().at("did:dht:alice"), (std::vector<std::uint64_t>{500, 40}));
  EXPECT_EQ(t.get_velocity(BOB_VELOCITY, 100), 0u);
  EXPECT_FALSE(t.snapshot_entries().contains("did:dht:bob"));
  t.record_message(BOB_VELOCITY, 100);
  EXPECT_EQ(t.aggregate_velocity(100), 3u);
  EXPECT_EQ(t.aggregate_velocity(1000), 0u);
  EXPECT_TRUE(t.snapshot_entries().at("did:dht:bob").empty());  // the key stays
}

TEST(SenderVelocityTracker, SequencesAndRollback) {
  SenderVelocityTracker t;
  EXPECT_EQ(t.record_message(ALICE_VELOCITY, 10), 0u);
  EXPECT_EQ(t.record_message(BOB_VELOCITY, 10), 1u);
  EXPECT_EQ(t.record_message(ALICE_VELOCITY, 11), 2u);
  EXPECT_EQ(t.record_message(ALICE_VELOCITY, 12), 3u);
  EXPECT_TRUE(t.rollback(ALICE_VELOCITY, 0));  // the last entry moves into its place
  EXPECT_EQ(t.snapshot_entries().at("did:dht:alice"), (std::vector<std::uint64_t>{12, 11}));
  EXPECT_TRUE(t.rollback(ALICE_VELOCITY, 2));
  EXPECT_EQ(t.snapshot_entries().at("did:dht:alice"), (std::vector<std::uint64_t>{12}));
  EXPECT_FALSE(t.rollback(ALICE_VELOCITY, 1));  // Bob's number
  EXPECT_FALSE(t.rollback(ALICE_VELOCITY, 2));  // already removed
  EXPECT_FALSE(t.rollback(did::DID("did:dht:nobody"), 0));
  t.clear();
  EXPECT_TRUE(t.snapshot_entries().empty());
  EXPECT_EQ(t.record_message(ALICE_VELOCITY, 20), 4u);  // numbering continues

  SenderVelocityTracker u;
  u.record_message(ALICE_VELOCITY, 5);
  u.record_message(ALICE_VELOCITY, 6);
  u.record_message(ALICE_VELOCITY, 5);
  EXPECT_TRUE(u.rollback_one_at(ALICE_VELOCITY, 5));
  EXPECT_EQ(u.snapshot_entries().at("did:dht:alice"), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_FALSE(u.rollback_one_at(ALICE_VELOCITY, 7));
  // a rolled-back entry that already expired is simply not found
  u.get_velocity(ALICE_VELOCITY, 1000);
  EXPECT_FALSE(u.rollback_one_at(ALICE_VELOCITY, 5));
}

TEST(SenderVelocityTracker, PerSenderCap) {
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink);
  SenderVelocityTracker t;
  for (std::uint64_t i = 0; i < 4096; ++i) t.record_message(ALICE_VELOCITY, 100);
  EXPECT_TRUE(sink->entries().empty());
  t.record_message(ALICE_VELOCITY, 100);
  t.record_message(ALICE_VELOCITY, 100);
  log::set_sink(nullptr);
  EXPECT_EQ(t.get_velocity(ALICE_VELOCITY, 100), 4096u);
  auto logged = sink->entries();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].message, "velocity tracker per-sender cap hit; dropping oldest entries");
  EXPECT_EQ(logged[0].target, "qor_protocol::economy::antispam");
  EXPECT_EQ(std::get<std::uint64_t>(logged[0].fields[1].value), 4096u);
  // the front entries (sequences 0 and 1) are gone
  EXPECT_FALSE(t.rollback(ALICE_VELOCITY, 0));
  EXPECT_FALSE(t.rollback(ALICE_VELOCITY, 1));
  EXPECT_TRUE(t.rollback(ALICE_VELOCITY, 2));
}

TEST(SenderVelocityTracker, EscalatedCost) {
  const EscalationConfig steps{{{10, Amount(1)}, {50, Amount(10)}, {200, Amount(100)}}};
  struct Case {
    std::uint64_t velocity;
    std::optional<std::uint64_t> floor, cap;
    std::uint64_t want;
  };
  for (const auto& c : {Case{9, {}, {}, 5}, Case{10, {}, {}, 6}, Case{60, {}, {}, 16}, Case{200, {}, {}, 116},
                        Case{60, 20, {}, 20}, Case{60, {}, 12, 12}, Case{60, 20, 12, 12}}) {
    SenderVelocityTracker t;
    for (std::uint64_t i = 0; i < c.velocity; ++i) t.record_message(ALICE_VELOCITY, 1000);
    auto opt = [](std::optional<std::uint64_t> v) { return v ? std::optional(Amount(*v)) : std::nullopt; };
    EXPECT_EQ(t.compute_escalated_cost(ALICE_VELOCITY, 1000, Amount(5), steps, opt(c.floor), opt(c.cap)), Amount(c.want))
        << c.velocity;
  }
  SenderVelocityTracker empty;
  EXPECT_EQ(empty.compute_escalated_cost(BOB_VELOCITY, 0, Amount(5), EscalationConfig{{{0, Amount(2)}}}, {}, {}), Amount(7));
}

TEST(SenderVelocityTracker, SnapshotRoundTrip) {
  SenderVelocityTracker t;
  t.record_message(ALICE_VELOCITY, 10);
  t.record_message(ALICE_VELOCITY, 11);
  t.record_message(BOB_VELOCITY, 1);
  t.get_velocity(BOB_VELOCITY, 1000);  // Bob's list empties but stays
  auto snap = t.snapshot_entries();
  auto copy = SenderVelocityTracker::from_snapshot(60, snap);
  EXPECT_EQ(copy.snapshot_entries(), snap);
  EXPECT_EQ(copy.window_secs(), 60u);
  EXPECT_EQ(copy.record_message(ALICE_VELOCITY, 12), 2u);  // numbering starts after the restored entries
  // restored numbers follow the map's order: the two of Alice are consecutive
  std::vector<std::uint64_t> alice_numbers;
  for (std::uint64_t s = 0; s < 2; ++s) {
    auto probe = SenderVelocityTracker::from_snapshot(60, snap);
    if (probe.rollback(ALICE_VELOCITY, s)) alice_numbers.push_back(s);
  }
  EXPECT_EQ(alice_numbers.size(), 2u);
}

TEST(SenderVelocityTracker, ValidateSnapshot) {
  VelocitySnapshot ok{{"a", {105, 35, 34, 100}}};
  ASSERT_TRUE(SenderVelocityTracker::validate_and_sanitize_snapshot(ok, 60, 100, 5));
  EXPECT_EQ(ok.at("a"), (std::vector<std::uint64_t>{105, 35, 100}));

  VelocitySnapshot future{{"a", {50, 106, 107}}};
  auto r = SenderVelocityTracker::validate_and_sanitize_snapshot(future, 60, 100, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SnapshotValidationError::timestamp_in_future("a", 106, 100, 5));
  EXPECT_EQ(r.error().to_string(), "velocity snapshot for a: timestamp 106 exceeds now+5 (now=100)");
  EXPECT_EQ(future.at("a").size(), 3u);  // left untouched

  VelocitySnapshot full{{"a", std::vector<std::uint64_t>(4096, 100)}};
  EXPECT_TRUE(SenderVelocityTracker::validate_and_sanitize_snapshot(full, 60, 100, 5));
  VelocitySnapshot over{{"a", std::vector<std::uint64_t>(4097, 100)}};
  over.at("a").push_back(1);  // pruned before counting
  r = SenderVelocityTracker::validate_and_sanitize_snapshot(over, 60, 100, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "velocity snapshot for a: entry count 4097 exceeds cap 4096");
  EXPECT_EQ(over.at("a").size(), 4097u);

  VelocitySnapshot early{{"a", {0, 3}}};  // now below window and skew: nothing is cut
  EXPECT_TRUE(SenderVelocityTracker::validate_and_sanitize_snapshot(early, 60, 3, 5));
  EXPECT_EQ(early.at("a").size(), 2u);
}

TEST(SenderVelocityTracker, ConcurrentRecording) {
  SenderVelocityTracker t;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint64_t>> seqs(4);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      const did::DID me("did:dht:" + std::to_string(k % 2));
      for (int i = 0; i < 500; ++i) seqs[k].push_back(t.record_message(me, 100));
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::uint64_t> all;
  for (auto& s : seqs) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(t.aggregate_velocity(100), 2000u);
}

}  // namespace
}  // namespace qor::protocol::economy::antispam
