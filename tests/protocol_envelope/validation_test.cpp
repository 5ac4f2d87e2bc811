#include "protocol/envelope/validation.h"

#include <sstream>

#include <gtest/gtest.h>

#include "clock/clock.h"

namespace {

using namespace qor::protocol::envelope;
using namespace qor::protocol::envelope::validation;
using inner::InnerEnvelope;

InnerEnvelope env(std::uint64_t seq, std::uint64_t ts = 0, std::string sender = "alice", std::string ctx = "c") {
  InnerEnvelope e;
  e.context_id = std::move(ctx);
  e.sender_did = std::move(sender);
  e.sequence = seq;
  e.timestamp = ts;
  return e;
}

BufferedMessage msg(std::uint64_t seq, std::uint64_t at, std::string sender = "alice") {
  return BufferedMessage{env(seq, 0, sender), sender, util::Bytes{static_cast<std::uint8_t>(seq)}, at};
}

std::vector<std::uint64_t> seqs(const std::vector<BufferedMessage>& ms) {
  std::vector<std::uint64_t> out;
  for (const auto& m : ms) out.push_back(m.envelope.sequence);
  return out;
}

TEST(SequenceTracker, Timeline) {
  SequenceTracker t;
  using R = std::optional<std::uint64_t>;
  EXPECT_EQ(*t.validate(env(1)), R{});
  EXPECT_EQ(*t.validate(env(5)), R{1});
  EXPECT_EQ(t.validate(env(0)).error().message(),
            "sequence regression: sender=alice in context=c, received=0, last_seen=0");
  t.advance("c", "alice", 3, 1000);
  EXPECT_EQ(t.validate(env(3, 1000)).error().message(),
            "sequence regression: sender=alice in context=c, received=3, last_seen=3");
  EXPECT_EQ(*t.validate(env(4, 1000)), R{});
  EXPECT_EQ(*t.validate(env(6, 1000)), R{4});
  EXPECT_EQ(t.validate(env(4, 999)).error().message(),
            "timestamp regression: sender=alice in context=c, received=999, last_seen=1000");
  // Both regress: the sequence is reported.
  EXPECT_EQ(t.validate(env(2, 1)).error().kind, EnvelopeError::Kind::SequenceRegression);
  // Other senders and contexts are separate.
  EXPECT_EQ(*t.validate(env(1, 0, "bob")), R{});
  EXPECT_EQ(*t.validate(env(1, 0, "alice", "d")), R{});

  t.advance("c", "x", 7, 50);
  t.advance("c", "x", 4, 80);
  EXPECT_EQ(t.expected_sequence("c", "x"), R{8});
  EXPECT_EQ(t.validate(env(8, 79, "x")).error().kind, EnvelopeError::Kind::TimestampRegression);
  t.advance("c", "max", std::numeric_limits<std::uint64_t>::max(), 0);
  EXPECT_EQ(t.expected_sequence("c", "max"), R{std::numeric_limits<std::uint64_t>::max()});
}

TEST(ReorderBuffer, OutOfOrderAndDuplicates) {
  ReorderBuffer b;
  for (auto s : {3, 5, 4}) EXPECT_FALSE(b.buffer(msg(s, 0)));
  auto dup = msg(4, 0);
  dup.plaintext = {0xff};
  EXPECT_FALSE(b.buffer(std::move(dup)));
  EXPECT_FALSE(b.buffer(msg(4, 0, "bob")));  // another sender: held apart
  EXPECT_TRUE(b.drain_consecutive("c", "alice", 2).empty());
  auto out = b.drain_consecutive("c", "alice", 3);
  EXPECT_EQ(seqs(out), (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(out[1].plaintext, util::Bytes{4});  // the first copy was kept
  EXPECT_EQ(b.held("c", "alice"), 0u);
  EXPECT_EQ(b.held("c", "bob"), 1u);
}

TEST(ReorderBuffer, OverflowReleasesEverythingInOrder) {
  ReorderBuffer b;
  for (std::uint64_t s = 200; s > 100; --s) ASSERT_FALSE(b.buffer(msg(s, 0)));  // 100 held
  auto gap = b.buffer(msg(50, 0));
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->gap.reason, GapCloseReason::BufferFull);
  EXPECT_EQ(to_text(gap->gap.reason), "BufferFull");
  EXPECT_EQ(gap->gap.expected_sequence, 0u);
  EXPECT_EQ(gap->gap.first_delivered_sequence, 50u);
  ASSERT_EQ(gap->messages.size(), 101u);
  EXPECT_TRUE(std::is_sorted(gap->messages.begin(), gap->messages.end(),
                             [](auto& x, auto& y) { return x.envelope.sequence < y.envelope.sequence; }));
  EXPECT_EQ(b.held("c", "alice"), 0u);
}

TEST(ReorderBuffer, GapTimeoutUnderInjectedClock) {
  qor::clock::ManualClock clock(10'000);
  SequenceTracker t;
  ReorderBuffer b;
  t.advance("c", "bob", 1, 0);
  EXPECT_FALSE(b.buffer(msg(4, clock.now_millis())));            // alice: nothing accepted yet
  EXPECT_FALSE(b.buffer(msg(5, clock.now_millis(), "bob")));
  clock.advance_millis(20'000);
  EXPECT_FALSE(b.buffer(msg(3, clock.now_millis())));            // lower number, later arrival
  clock.set_millis(39'999);
  EXPECT_TRUE(b.drain_timed_out(clock.now_millis(), t).empty());
  clock.set_millis(40'000);
  // Alice's lowest held message (3) arrived at 30,000: not yet. Bob's (5) at 10,000: released.
  auto released = b.drain_timed_out(clock.now_millis(), t);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].gap.sender_did, "bob");
  EXPECT_EQ(released[0].gap.expected_sequence, 2u);
  EXPECT_EQ(released[0].gap.first_delivered_sequence, 5u);
  EXPECT_EQ(to_text(released[0].gap.reason), "Timeout");
  clock.set_millis(60'000);
  released = b.drain_timed_out(clock.now_millis(), t);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].gap.expected_sequence, 1u);  // tracker knows nothing of alice
  EXPECT_EQ(seqs(released[0].messages), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(b.held("c", "alice"), 0u);
}

TEST(DebugNames, AreTheVariantNames) {
  std::ostringstream os;
  os << GapCloseReason::BufferFull << ' ' << GapCloseReason::Timeout << ' ' << inner::MessageType::ConsistencyCheckpoint
     << ' ' << inner::MessageType::KeyDistribution;
  EXPECT_EQ(os.str(), "BufferFull Timeout ConsistencyCheckpoint KeyDistribution");
}

}  // namespace
