#include "clients.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "system.h"

namespace relay_load {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using qor::transport::native::protocol::ClientMessage;
using qor::transport::native::protocol::RelayMessage;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::optional<RelayMessage> decode(const beast::flat_buffer& buf) {
  auto d = buf.cdata();
  auto m = RelayMessage::from_bytes(util::ByteView(static_cast<const std::uint8_t*>(d.data()), d.size()));
  if (!m) return std::nullopt;
  return std::move(*m);
}

// The stamp of a BLOB record read straight from its bytes: the record starts
// with the "op" entry and ends with the blob. Decoding a whole record (and
// copying its blob) for each delivery would make the clients, not the relay,
// the slow part of a large fan-out. nullopt when the bytes are not a BLOB of
// that size; the caller then decodes.
std::optional<std::uint64_t> quick_stamp(const beast::flat_buffer& buf, std::size_t blob_size) {
  static constexpr std::uint8_t OP_BLOB[] = {0xa2, 'o', 'p', 0xa4, 'B', 'L', 'O', 'B'};
  auto d = buf.cdata();
  const auto* p = static_cast<const std::uint8_t*>(d.data());
  if (blob_size < 8 || d.size() < 1 + sizeof OP_BLOB + blob_size) return std::nullopt;
  if (std::memcmp(p + 1, OP_BLOB, sizeof OP_BLOB) != 0) return std::nullopt;
  std::uint64_t v;
  std::memcpy(&v, p + d.size() - blob_size, 8);
  return v;
}

bool is_ok(const beast::flat_buffer& buf) {
  auto m = decode(buf);
  return m && std::holds_alternative<RelayMessage::Ok>(m->value);
}

Id32 routing_of(std::uint32_t n) {
  Id32 id{};
  id.fill(0xA5);
  std::memcpy(id.data(), &n, sizeof n);
  return id;
}

// Reads the publisher's answers while its writer paces the blobs.
asio::awaitable<void> count_answers(std::shared_ptr<Ws> ws, std::size_t count, FanoutTally& tally) {
  beast::flat_buffer buf;
  for (std::size_t i = 0; i < count; ++i) {
    buf.clear();
    auto [ec, n] = co_await ws->async_read(buf, tuple_awaitable);
    if (ec) co_return;
    if (is_ok(buf))
      ++tally.acks;
    else
      ++tally.errors;
  }
}

struct IdleCrowd {
  std::uint16_t port;
  std::vector<std::unique_ptr<Ws>> conns;
  std::size_t next = 0, open = 0, failed = 0;
};

asio::awaitable<void> idle_worker(IdleCrowd& crowd) {
  auto ex = co_await asio::this_coro::executor;
  while (crowd.next < crowd.conns.size()) {
    auto i = crowd.next++;
    auto ws = std::make_unique<Ws>(ex);
    bool ok = true;
    try {
      co_await open_ws(*ws, crowd.port);
    } catch (const std::exception&) {
      ok = false;
    }
    if (ok) {
      crowd.conns[i] = std::move(ws);
      ++crowd.open;
    } else {
      ++crowd.failed;
    }
  }
}

}  // namespace

asio::awaitable<void> open_ws(Ws& ws, std::uint16_t port) {
  auto& stream = beast::get_lowest_layer(ws);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  co_await stream.async_connect(endpoint, asio::use_awaitable);
  stream.socket().set_option(tcp::no_delay(true));
  ws.binary(true);
  co_await ws.async_handshake("127.0.0.1", "/", asio::use_awaitable);
}

void drop(Ws& ws) {
  boost::system::error_code ignored;
  auto& socket = beast::get_lowest_layer(ws).socket();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

PublishFrame::PublishFrame(const Id32& routing_id, std::size_t blob_size, std::uint32_t ttl) {
  blob_size = std::max<std::size_t>(blob_size, 16);
  ClientMessage m{ClientMessage::Publish{std::string("p"), routing_id, std::nullopt, ttl, util::Bytes(blob_size, 0x5a)}};
  bytes_ = m.to_bytes().value();
  blob_at_ = bytes_.size() - blob_size;  // the blob is the record's last field
}

void PublishFrame::stamp(std::uint64_t first, std::uint64_t second) {
  std::memcpy(bytes_.data() + blob_at_, &first, 8);
  std::memcpy(bytes_.data() + blob_at_ + 8, &second, 8);
}

std::uint64_t stamp_of(const util::Bytes& blob) {
  std::uint64_t v = 0;
  if (blob.size() >= 8) std::memcpy(&v, blob.data(), 8);
  return v;
}

asio::awaitable<void> publish_pipelined(std::uint16_t port, std::uint32_t connection, std::size_t window,
                                        std::size_t blob_size, PublishTally& tally, std::size_t repeat) {
  Ws ws(co_await asio::this_coro::executor);
  bool opened = true;
  try {
    co_await open_ws(ws, port);
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened) {
    ++tally.failed;
    ++tally.done;
    co_return;
  }
  ++tally.connected;

  PublishFrame frame(routing_of(connection), blob_size, 3600);
  std::uint64_t seq = 0;
  auto next = [&] { return repeat ? seq++ % repeat : seq++; };
  std::size_t outstanding = 0;
  beast::flat_buffer buf;
  bool broken = false;
  for (; outstanding < window && !broken; ++outstanding) {
    frame.stamp(connection, next());
    auto [ec, n] = co_await ws.async_write(asio::buffer(frame.bytes()), tuple_awaitable);
    broken = static_cast<bool>(ec);
  }
  while (outstanding > 0 && !broken) {
    buf.clear();
    auto [ec, n] = co_await ws.async_read(buf, tuple_awaitable);
    if (ec) break;
    --outstanding;
    if (is_ok(buf))
      ++tally.acks;
    else
      ++tally.errors;
    if (tally.stop.load(std::memory_order_relaxed)) continue;
    frame.stamp(connection, next());
    auto [wec, wn] = co_await ws.async_write(asio::buffer(frame.bytes()), tuple_awaitable);
    broken = static_cast<bool>(wec);
    ++outstanding;
  }
  drop(ws);
  ++tally.done;
}

asio::awaitable<void> subscribe_and_time(std::uint16_t port, Id32 routing_id, Subscriber& sub, FanoutTally& tally) {
  Ws ws(co_await asio::this_coro::executor);
  bool opened = true;
  try {
    co_await open_ws(ws, port);
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened) {
    ++tally.failed;
    co_return;
  }
  auto request = ClientMessage{ClientMessage::Subscribe{std::string("s"), routing_id, std::nullopt}}.to_bytes().value();
  beast::flat_buffer buf;
  {
    auto [wec, wn] = co_await ws.async_write(asio::buffer(request), tuple_awaitable);
    auto [rec, rn] = co_await ws.async_read(buf, tuple_awaitable);
    if (wec || rec || !is_ok(buf)) {
      ++tally.failed;
      drop(ws);
      co_return;
    }
  }
  ++tally.subscribed;
  sub.latency_ns.reserve(sub.expected);
  while (sub.latency_ns.size() < sub.expected) {
    buf.clear();
    auto [ec, n] = co_await ws.async_read(buf, tuple_awaitable);
    const std::uint64_t arrived = now_ns();
    if (ec) break;
    auto sent = quick_stamp(buf, sub.blob_size);
    if (!sent) {
      auto m = decode(buf);
      auto* blob = m ? std::get_if<RelayMessage::Blob>(&m->value) : nullptr;
      if (blob) sent = stamp_of(blob->blob);
    }
    if (sent) {
      auto took = arrived > *sent ? arrived - *sent : 0;
      sub.latency_ns.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(took, UINT32_MAX)));
      ++tally.delivered;
    }
  }
  if (sub.latency_ns.size() == sub.expected) ++tally.finished;
  drop(ws);
}

asio::awaitable<void> publish_paced(std::uint16_t port, Id32 routing_id, std::size_t count,
                                    std::chrono::microseconds interval, std::size_t blob_size, FanoutTally& tally) {
  auto ex = co_await asio::this_coro::executor;
  auto ws = std::make_shared<Ws>(ex);
  bool opened = true;
  try {
    co_await open_ws(*ws, port);
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened) {
    ++tally.failed;
    tally.published = true;
    co_return;
  }
  asio::co_spawn(ex, count_answers(ws, count, tally), asio::detached);
  PublishFrame frame(routing_id, blob_size, 3600);
  asio::steady_timer timer(ex);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < count; ++k) {
    timer.expires_at(start + k * interval);
    auto [tec] = co_await timer.async_wait(tuple_awaitable);
    (void)tec;  // a cancelled wait only sends the blob early
    frame.stamp(now_ns(), k);
    auto [ec, n] = co_await ws->async_write(asio::buffer(frame.bytes()), tuple_awaitable);
    if (ec) break;
  }
  tally.published = true;
}

int idle_client_main(std::uint16_t port, std::size_t count) {
  raise_file_limit(count + 64);
  asio::io_context io(1);
  IdleCrowd crowd{port, std::vector<std::unique_ptr<Ws>>(count)};
  // A few hundred handshakes in flight at once keep the listen queue short.
  for (std::size_t w = 0; w < std::min<std::size_t>(count, 256); ++w)
    asio::co_spawn(io, idle_worker(crowd), asio::detached);
  io.run();
  std::printf("ready %zu %zu\n", crowd.open, crowd.failed);
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace relay_load
