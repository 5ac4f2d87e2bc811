// Abuse of one relay connection: peers that stop reading, messages over the
// size limit. Real WebSocket clients against a relay on loopback.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/write.hpp>
#include <functional>

#include "relay_fixture.h"

namespace {
using namespace relay_test;
using qor::transport::relay::RelayServerConfig;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A subscriber that never reads used to keep its queue (up to 256 records of
// 256 KiB) and its slot for ever. Now the writer gives up when a record makes
// no progress within the write time-out, and the connection is cut.
TEST(RelayConnection, APeerThatStopsReadingIsCut) {
  RelayServerConfig cfg;
  cfg.write_timeout = std::chrono::milliseconds(300);
  cfg.publish_rate_per_sec = 10'000;
  Relay relay(cfg);
  Client slow(relay.started.port, std::nullopt, 4096);
  ASSERT_TRUE(slow.open);
  slow.send(ClientMessage::Subscribe{"s", id(1), std::nullopt});
  slow.expect<RelayMessage::Ok>();
  ASSERT_EQ(relay.state->registry->subscriber_count(id(1)), 1u);

  Client pub(relay.started.port);
  for (int i = 0; i < 80; ++i) {
    pub.send(ClientMessage::Publish{"p", id(1), std::nullopt, 60, util::Bytes(200'000, static_cast<std::uint8_t>(i))});
    pub.expect<RelayMessage::Ok>();
  }
  EXPECT_TRUE(eventually([&] { return relay.state->registry->subscriber_count(id(1)) == 0; },
                         std::chrono::seconds(10)))
      << "the stalled subscriber is still registered";
  EXPECT_TRUE(eventually([&] { return relay.state->tracker->total() == 1; }, std::chrono::seconds(5)))
      << "its connection slot was not given back";
  pub.send(ClientMessage::Ping{3});
  EXPECT_EQ(pub.expect<RelayMessage::Pong>().ts, 3u);
}

// What the relay sends on a connection after the client's last write, read
// from the raw socket until the relay ends the connection; nullopt when it is
// still open after `timeout`.
std::optional<std::size_t> bytes_until_closed(Client& c, std::chrono::milliseconds timeout) {
  auto& socket = beast::get_lowest_layer(c.ws).socket();
  std::size_t total = 0;
  bool closed = false;
  std::array<std::uint8_t, 4096> buf;
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
      total += n;
      if (ec) {
        closed = true;
        return;
      }
      read_more();
    });
  };
  read_more();
  c.io.restart();
  c.io.run_for(timeout);
  if (!closed) {
    boost::system::error_code ignored;
    socket.cancel(ignored);
    c.io.restart();
    c.io.run();
    return std::nullopt;
  }
  return total;
}

// One masked binary frame whose header announces `announced` bytes, carrying `sent` of them.
util::Bytes raw_frame(std::uint64_t announced, std::size_t sent) {
  util::Bytes f{0x82, 0xFF};
  for (int i = 7; i >= 0; --i) f.push_back(static_cast<std::uint8_t>(announced >> (8 * i)));
  f.insert(f.end(), {0x11, 0x22, 0x33, 0x44});  // the mask: the payload is masked zeros
  for (std::size_t i = 0; i < sent; ++i) f.push_back(f[10 + i % 4]);
  return f;
}

// A message over 512 KiB ends the connection without an answer and without a
// Close frame of the relay's own (the relay used to answer with Close 1009);
// one of exactly 512 KiB reaches the decoder.
TEST(RelayConnection, AnOversizedMessageEndsTheConnectionWithoutACloseFrame) {
  Relay relay;
  Client at_limit(relay.started.port);
  at_limit.send_raw(util::Bytes(524'288, 0));
  auto e = at_limit.expect<RelayMessage::Err>();
  EXPECT_EQ(e.code, 4000);
  EXPECT_EQ(e.msg, "failed to deserialize message");

  struct Case {
    const char* name;
    std::uint64_t announced;
    std::size_t sent;
  };
  for (const auto& c : {Case{"one byte over, all sent", 524'289, 524'289},
                        Case{"far over, announced in the header", 1ull << 40, 600'000}}) {
    SCOPED_TRACE(c.name);
    Client client(relay.started.port);
    ASSERT_TRUE(client.open);
    boost::system::error_code ec;
    asio::write(beast::get_lowest_layer(client.ws).socket(), asio::buffer(raw_frame(c.announced, c.sent)), ec);
    auto answered = bytes_until_closed(client, std::chrono::milliseconds(5000));
    ASSERT_TRUE(answered) << "the relay did not end the connection";
    EXPECT_EQ(*answered, 0u) << "the relay answered (a Close frame is 4 bytes)";
  }
  // The relay goes on serving others.
  Client after(relay.started.port);
  after.send(ClientMessage::Ping{5});
  EXPECT_EQ(after.expect<RelayMessage::Pong>().ts, 5u);
}

}  // namespace
