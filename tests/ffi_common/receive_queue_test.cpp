#include "ffi/common/receive_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace qor::ffi::common {
namespace {

ReceivedMessage numbered_message(int n) {
  std::string body = std::to_string(n);
  return ReceivedMessage{"did:dht:sender", util::Bytes(body.begin(), body.end()), "ctx", 1.5, 7};
}

std::string payload_text(const ReceivedMessage& m) { return std::string(m.payload.begin(), m.payload.end()); }

std::vector<std::string> drain(ReceiveQueue& q) {
  std::vector<std::string> out;
  while (auto m = q.try_pop()) out.push_back(m->sender_did == SYSTEM_SENDER ? "W" : payload_text(*m));
  return out;
}

TEST(ReceiveQueue, OverflowDropsOldestAndTheWarningAlwaysArrives) {
  struct Case {
    const char* name;
    int capacity;
    std::vector<int> pushes;  // values pushed, in order
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"one below capacity: no warning", 3, {1, 2}, {"1", "2"}},
      {"exactly full: no warning", 3, {1, 2, 3}, {"1", "2", "3"}},
      {"one over: oldest gone, new then warning", 3, {1, 2, 3, 4}, {"2", "3", "4", "W"}},
      {"repeated overflow: one warning while unread", 3, {1, 2, 3, 4, 5, 6}, {"4", "W", "5", "6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveQueue q("ctx", 7, c.capacity);
    for (int v : c.pushes) q.push(numbered_message(v));
    EXPECT_EQ(drain(q), c.expected);
  }
}

TEST(ReceiveQueue, FullQueueOfTheRealCapacity) {
  ReceiveQueue q("ctx", 7);
  for (int i = 1; i <= 1000; ++i) ASSERT_EQ(q.push(numbered_message(i)), ReceiveQueue::Push::Queued);
  EXPECT_EQ(q.push(numbered_message(1001)), ReceiveQueue::Push::DroppedOldest);
  EXPECT_EQ(q.dropped(), 1u);
  std::vector<ReceivedMessage> got;
  while (auto m = q.try_pop()) got.push_back(std::move(*m));
  ASSERT_EQ(got.size(), 1001u);
  EXPECT_EQ(payload_text(got.front()), "2");
  EXPECT_EQ(payload_text(got[999]), "1001");
  const auto& w = got.back();
  EXPECT_EQ(w.sender_did, "qor:system");
  EXPECT_EQ(payload_text(w), OVERFLOW_WARNING);
  EXPECT_EQ(w.payload.size(), 63u);
  EXPECT_EQ(w.context_id, "ctx");
  EXPECT_EQ(w.instance_id, 7u);
  EXPECT_EQ(w.timestamp, std::floor(w.timestamp));
  EXPECT_GT(w.timestamp, 1.6e9);
}

TEST(ReceiveQueue, AWarningReadLetsTheNextOverflowWarnAgain) {
  ReceiveQueue q("ctx", 1, 2);
  for (int v : {1, 2, 3}) q.push(numbered_message(v));
  EXPECT_EQ(drain(q), (std::vector<std::string>{"2", "3", "W"}));
  for (int v : {4, 5, 6}) q.push(numbered_message(v));
  EXPECT_EQ(drain(q), (std::vector<std::string>{"5", "6", "W"}));
}

TEST(ReceiveQueue, ClosesWithTheLastSenderCopyAndKeepsWhatWasQueued) {
  auto q = std::make_shared<ReceiveQueue>("ctx", 1);
  ReceiveSender a(q);
  ReceiveSender b = a;
  a.send(numbered_message(1));
  a = ReceiveSender();
  EXPECT_FALSE(q->is_closed());
  b.send(numbered_message(2));
  b = ReceiveSender();
  EXPECT_TRUE(q->is_closed());
  EXPECT_FALSE(q->finished());
  EXPECT_EQ(q->push(numbered_message(3)), ReceiveQueue::Push::Closed);
  EXPECT_EQ(drain(*q), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(q->finished());
}

// A reader that went away (its future was cancelled) takes nothing when
// woken and passes its turn on: the message reaches the next reader.
TEST(ReceiveQueue, AWokenReaderThatWentAwayPassesTheMessageOn) {
  ReceiveQueue q("ctx", 1);
  std::vector<std::string> second_got;
  q.add_waiter([&] { q.wake_next(); });  // cancelled: takes nothing
  q.add_waiter([&] {
    if (auto m = q.try_pop()) second_got.push_back(payload_text(*m));
  });
  q.push(numbered_message(1));
  EXPECT_EQ(second_got, (std::vector<std::string>{"1"}));
  EXPECT_EQ(q.size(), 0u);
}

TEST(ReceiveQueue, WaitersAreWokenByAMessageOrTheCloseAndCanBeRemoved) {
  ReceiveQueue q("ctx", 1);
  int woken = 0;
  auto removed = q.add_waiter([&] { woken += 100; });
  q.remove_waiter(removed);
  q.add_waiter([&] { ++woken; });
  q.add_waiter([&] { ++woken; });
  q.push(numbered_message(1));
  EXPECT_EQ(woken, 1);  // one message wakes one reader
  q.close();
  EXPECT_EQ(woken, 2);  // the close wakes the rest
  q.add_waiter([&] { ++woken; });  // already something to see: at once
  EXPECT_EQ(woken, 3);
}

TEST(ReceiveQueue, ManyProducersLoseNothingBelowCapacityAndKeepEachOrder) {
  auto q = std::make_shared<ReceiveQueue>("ctx", 1, 4000);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([q, p] {
      for (int i = 0; i < 1000; ++i) q->push(numbered_message(p * 10000 + i));
    });
  }
  for (auto& t : producers) t.join();
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto m = q->try_pop()) {
    int v = std::stoi(payload_text(*m));
    EXPECT_GT(v % 10000, last[v / 10000]);
    last[v / 10000] = v % 10000;
    ++count;
  }
  EXPECT_EQ(count, 4000);
}

}  // namespace
}  // namespace qor::ffi::common
