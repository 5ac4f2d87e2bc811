#include "protocol/context/receive_buffer.h"

#include <gtest/gtest.h>

namespace {

using namespace qor::protocol::context;
using membership::ReceiveBuffer;
namespace ev = qor::protocol::context::event;

ContextEvent sent(std::uint64_t n) { return ev::MessageSent{qor::did::DID("d"), n, {}}; }
std::uint64_t seq(const ContextEvent& e) { return std::get<ev::MessageSent>(e).sequence_number; }
std::uint64_t overflow_count(const std::optional<ContextEvent>& e) {
  return e ? std::get<ev::BufferOverflow>(*e).dropped_count : 0;
}

TEST(ReceiveBuffer, OverflowDropsOldestAndLeavesAMarker) {
  ReceiveBuffer buf;
  for (std::uint64_t i = 0; i < 1000; ++i) ASSERT_FALSE(buf.push(sent(i)));

  EXPECT_EQ(overflow_count(buf.push(sent(1000))), 2u);
  EXPECT_EQ(buf.size(), 1000u);
  EXPECT_EQ(seq(buf.events().front()), 2u);
  EXPECT_EQ(std::get<ev::BufferOverflow>(buf.events()[998]).dropped_count, 2u);
  EXPECT_EQ(seq(buf.events().back()), 1000u);

  EXPECT_EQ(overflow_count(buf.push(sent(1001))), 4u);
  EXPECT_EQ(buf.size(), 1000u);
  EXPECT_EQ(seq(buf.events().front()), 4u);

  // A marker pushed last is reused: one event makes room, the marker counts on.
  buf.push(ev::BufferOverflow{0});
  EXPECT_EQ(overflow_count(buf.push(sent(1002))), 7u);
  EXPECT_EQ(std::get<ev::BufferOverflow>(buf.events()[998]).dropped_count, 7u);
  EXPECT_EQ(buf.size(), 1000u);

  auto all = buf.drain();
  EXPECT_EQ(all.size(), 1000u);
  EXPECT_EQ(seq(all.back()), 1002u);
  EXPECT_EQ(buf.size(), 0u);
  EXPECT_EQ(buf.dropped_count(), 0u);

  for (std::uint64_t i = 0; i < 1000; ++i) buf.push(sent(i));
  EXPECT_EQ(overflow_count(buf.push(sent(1000))), 2u);  // counting starts again
}

TEST(ReceiveBuffer, TruncateAndEquivocationAlerts) {
  ReceiveBuffer buf;
  auto alert = [](std::uint64_t n) {
    return ContextEvent{ev::EquivocationDetected{"c", qor::did::DID("r"), n, {}, {}}};
  };
  buf.push(sent(1));
  buf.push(alert(1));
  buf.push(sent(2));
  buf.push(alert(2));

  auto alerts = buf.drain_equivocation_alerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(std::get<ev::EquivocationDetected>(alerts[0]).event_count, 1u);
  EXPECT_EQ(std::get<ev::EquivocationDetected>(alerts[1]).event_count, 2u);
  ASSERT_EQ(buf.size(), 2u);
  EXPECT_EQ(seq(buf.events()[0]), 1u);
  EXPECT_EQ(seq(buf.events()[1]), 2u);

  buf.truncate(5);
  EXPECT_EQ(buf.size(), 2u);
  buf.truncate(1);
  ASSERT_EQ(buf.size(), 1u);
  EXPECT_EQ(seq(buf.events()[0]), 1u);
  buf.truncate(0);
  EXPECT_EQ(buf.size(), 0u);
}

}  // namespace
