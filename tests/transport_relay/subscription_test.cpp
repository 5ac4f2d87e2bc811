#include "transport/relay/subscription.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/log.h"

namespace {
using namespace qor::transport::relay;
namespace asio = boost::asio;

Id32 rid(std::uint8_t b) {
  Id32 id;
  id.fill(b);
  return id;
}

TEST(Subscriptions, RenewalMovesEntryAndLimitsAreEnforced) {
  asio::io_context io;
  SubscriptionRegistry reg;
  auto [tx, rx] = mailbox::make_mailbox<OutItem>(io.get_executor(), 4);
  ASSERT_TRUE(reg.register_subscriber(rid(1), 7, tx));
  ASSERT_TRUE(reg.register_subscriber(rid(1), 8, tx));
  ASSERT_TRUE(reg.register_subscriber(rid(1), 7, tx));
  EXPECT_EQ(reg.owners(rid(1)), (std::vector<std::uint64_t>{8, 7}));

  SubscriptionRegistry::Map map;
  for (std::uint64_t i = 0; i < 999; ++i) ASSERT_TRUE(SubscriptionRegistry::register_subscriber_inner(map, rid(2), i, tx));
  ASSERT_TRUE(SubscriptionRegistry::register_subscriber_inner(map, rid(2), 999, tx));
  auto full = SubscriptionRegistry::register_subscriber_inner(map, rid(2), 5, tx);  // a renewal counts too
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "routing ID has too many subscribers: 1000/1000");

  SubscriptionRegistry::Map big;
  for (std::uint64_t r = 0; r < 100; ++r) {
    Id32 id{};
    id[0] = static_cast<std::uint8_t>(r);
    for (std::uint64_t i = 0; i < 1000; ++i) big[id].push_back(SubscriberEntry{tx, i});
  }
  auto total = SubscriptionRegistry::register_subscriber_inner(big, rid(250), 1, tx);
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error(), "subscription registry full: 100000/100000 total subscriptions");

  EXPECT_FALSE(reg.remove_owner(rid(1), 7));
  EXPECT_TRUE(reg.remove_owner(rid(1), 8));
  EXPECT_FALSE(reg.contains(rid(1)));
}

TEST(Subscriptions, FanOutSkipsAFullQueueAndLogsTheMiss) {
  asio::io_context io;
  auto sink = std::make_shared<qor::log::MemorySink>();
  qor::log::set_sink(sink);
  SubscriptionRegistry reg;
  auto [a_tx, a_rx] = mailbox::make_mailbox<OutItem>(io.get_executor(), 4);
  auto [b_tx, b_rx] = mailbox::make_mailbox<OutItem>(io.get_executor(), 1);
  auto [c_tx, c_rx] = mailbox::make_mailbox<OutItem>(io.get_executor(), 4);
  ASSERT_EQ(b_tx.try_send(OutItem(util::Bytes{1})), mailbox::SendResult::Ok);  // b is now full
  reg.register_subscriber(rid(3), 1, a_tx);
  reg.register_subscriber(rid(3), 2, b_tx);
  reg.register_subscriber(rid(3), 3, c_tx);

  RelayMessage::Blob blob{rid(3), rid(9), std::nullopt, 60, 1000, {1, 2, 3}};
  auto done = asio::co_spawn(io, reg.deliver(blob, 0), asio::use_future);
  io.run();
  done.get();
  qor::log::set_sink(nullptr);

  EXPECT_TRUE(a_rx.try_receive());
  EXPECT_TRUE(c_rx.try_receive());
  auto entries = sink->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message,
            "failed to deliver blob to subscriber (channel full or closed) — possible selective suppression vector");
  EXPECT_EQ(entries[1].message, "blob delivery incomplete: 2/3 subscribers received the blob");
}

TEST(Subscriptions, JitteredDeliveryReachesEverySubscriber) {
  asio::io_context io;
  SubscriptionRegistry reg;
  std::vector<mailbox::Receiver<OutItem>> receivers;
  for (std::uint64_t i = 0; i < 5; ++i) {
    auto [tx, rx] = mailbox::make_mailbox<OutItem>(io.get_executor(), 4);
    reg.register_subscriber(rid(4), i, tx);
    receivers.push_back(std::move(rx));
  }
  RelayMessage::Blob blob{rid(4), rid(8), std::nullopt, 60, 1000, {7}};
  auto done = asio::co_spawn(io, reg.deliver(blob, 5), asio::use_future);
  io.run();
  done.get();
  SharedFrame first;
  for (auto& rx : receivers) {
    auto item = rx.try_receive();
    ASSERT_TRUE(item);
    const auto& frame = std::get<SharedFrame>(*item);
    EXPECT_EQ(RelayMessage::from_bytes(*frame).value(), RelayMessage{blob});
    if (!first) first = frame;
    EXPECT_EQ(frame, first) << "the record is encoded once and shared";
  }
}

}  // namespace
