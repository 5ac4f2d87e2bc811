#include "mailbox/mailbox.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace {
namespace asio = boost::asio;

TEST(Mailbox, QueuedItemsOutliveTheLastSender) {
  asio::io_context io;
  auto [tx, rx] = mailbox::make_mailbox<int>(io.get_executor(), 2);
  EXPECT_EQ(tx.try_send(1), mailbox::SendResult::Ok);
  auto copy = tx;
  EXPECT_EQ(copy.try_send(2), mailbox::SendResult::Ok);
  EXPECT_EQ(tx.try_send(3), mailbox::SendResult::Full);
  tx.reset();
  copy.reset();
  auto got = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::vector<int>> {
        std::vector<int> v;
        while (auto x = co_await rx.receive()) v.push_back(*x);
        co_return v;
      },
      asio::use_future);
  io.run();
  EXPECT_EQ(got.get(), (std::vector<int>{1, 2}));
}

TEST(Mailbox, ReceiverWaitsThenEndsWhenSendersGo) {
  asio::io_context io;
  auto [tx, rx] = mailbox::make_mailbox<int>(io.get_executor(), 4);
  auto got = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<int> {
        int n = 0;
        while (auto x = co_await rx.receive()) n += *x;
        co_return n;
      },
      asio::use_future);
  io.poll();  // the receiver is now waiting
  asio::co_spawn(
      io,
      [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
        co_await tx.send(5);
        co_await tx.send(6);
        tx.reset();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(got.get(), 11);
}

TEST(Mailbox, SendsFailOnceTheReceiverIsGone) {
  asio::io_context io;
  auto [tx, rx] = mailbox::make_mailbox<int>(io.get_executor(), 1);
  rx.close();
  EXPECT_EQ(tx.try_send(1), mailbox::SendResult::Closed);
  auto sent = asio::co_spawn(io, tx.send(2), asio::use_future);
  io.run();
  EXPECT_FALSE(sent.get());
}

}  // namespace
