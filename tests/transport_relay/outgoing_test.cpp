#include "transport/relay/outgoing.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>

namespace {
using namespace qor::transport::relay;
namespace asio = boost::asio;

OutItem frame(std::size_t n) { return OutItem(util::Bytes(n, 1)); }

// Runs the context until `done` or two seconds have passed.
void run_until(asio::io_context& io, const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
}

// 256 queued items of 256 KiB would be 64 MiB for one peer that never reads:
// the queue is bounded in bytes too.
TEST(OutSender, QueueIsBoundedInBytes) {
  asio::io_context io;
  auto [tx, rx] = mailbox::make_mailbox<OutItem>(io.get_executor(), OUTGOING_CAPACITY);
  auto bytes = std::make_shared<OutBytes>(1'000);
  OutSender out(tx, bytes);
  EXPECT_EQ(out.try_send(frame(600)), mailbox::SendResult::Ok);
  EXPECT_EQ(out.try_send(frame(600)), mailbox::SendResult::Full) << "items are left, bytes are not";
  EXPECT_EQ(out.try_send(frame(400)), mailbox::SendResult::Ok);
  EXPECT_EQ(bytes->queued(), 1'000u);

  // An awaited send waits until the writer has given bytes back.
  bool sent = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { sent = co_await out.send(frame(500)); }, asio::detached);
  io.run_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(sent);
  auto first = rx.try_receive();
  ASSERT_TRUE(first);
  bytes->written(out_item_size(*first));
  run_until(io, [&] { return sent; });
  EXPECT_TRUE(sent);
  EXPECT_EQ(bytes->queued(), 900u);

  // An empty queue takes any single item, so nothing is stuck for ever.
  OutBytes small(10);
  EXPECT_TRUE(small.reserve(50));
  EXPECT_FALSE(small.reserve(1));
}

TEST(OutSender, WaitingEndsWhenTheWriterIsGone) {
  asio::io_context io;
  auto [tx, rx] = mailbox::make_mailbox<OutItem>(io.get_executor(), OUTGOING_CAPACITY);
  OutSender out(tx, std::make_shared<OutBytes>(100));
  ASSERT_EQ(out.try_send(frame(100)), mailbox::SendResult::Ok);
  std::optional<bool> sent;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { sent = co_await out.send(frame(10)); }, asio::detached);
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(sent);
  rx.close();
  run_until(io, [&] { return sent.has_value(); });
  ASSERT_TRUE(sent);
  EXPECT_FALSE(*sent);
  EXPECT_EQ(out.try_send(frame(1)), mailbox::SendResult::Closed);
}

}  // namespace
