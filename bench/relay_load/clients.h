#pragma once
// WebSocket clients that load a relay: pipelining publishers, subscribers
// that time each delivery, and a crowd of idle connections.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bytes/bytes.h"
#include "transport/protocol/protocol.h"

namespace relay_load {

using Id32 = qor::transport::native::protocol::Id32;
using Ws = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Nanoseconds on the monotonic clock; publisher and subscribers share the process.
inline std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Connects to 127.0.0.1:port and completes the WebSocket handshake.
boost::asio::awaitable<void> open_ws(Ws& ws, std::uint16_t port);

// Closes the TCP connection without a close handshake (the relay cleans up on end of stream).
void drop(Ws& ws);

// One encoded PUBLISH whose blob's first 16 bytes are rewritten before each send,
// so that every blob (and so every blob id) differs.
class PublishFrame {
 public:
  PublishFrame(const Id32& routing_id, std::size_t blob_size, std::uint32_t ttl);
  void stamp(std::uint64_t first, std::uint64_t second);
  const util::Bytes& bytes() const { return bytes_; }

 private:
  util::Bytes bytes_;
  std::size_t blob_at_;
};

// The first 8 bytes of a delivered blob, as stamped by PublishFrame.
std::uint64_t stamp_of(const util::Bytes& blob);

struct PublishTally {
  std::atomic<std::uint64_t> acks{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> connected{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> done{0};  // connections that have left
  std::atomic<bool> stop{false};
};

// Keeps `window` PUBLISH records in flight on one connection until `tally.stop`,
// then waits for the answers still due and leaves.
// Publishes blob after blob, `window` in flight; with `repeat` above zero the
// blobs cycle through `repeat` distinct contents per connection, so that every
// PUBLISH after the first `repeat` is a re-publish of an id already stored.
boost::asio::awaitable<void> publish_pipelined(std::uint16_t port, std::uint32_t connection, std::size_t window,
                                               std::size_t blob_size, PublishTally& tally, std::size_t repeat = 0);

struct Subscriber {
  std::vector<std::uint32_t> latency_ns;  // one per delivered blob, publish to arrival
  std::size_t expected = 0;
  std::size_t blob_size = 0;  // blobs as published, to find the stamp without decoding
};

struct FanoutTally {
  std::atomic<std::uint64_t> subscribed{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> finished{0};  // subscribers that got every blob
  std::atomic<std::uint64_t> acks{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<bool> published{false};  // the publisher has sent its last blob
};

// Subscribes to `routing_id` and records the latency of each blob that arrives,
// until `sub.expected` have arrived.
boost::asio::awaitable<void> subscribe_and_time(std::uint16_t port, Id32 routing_id, Subscriber& sub,
                                                FanoutTally& tally);

// Publishes `count` blobs to `routing_id`, one every `interval`, each stamped with its send time.
boost::asio::awaitable<void> publish_paced(std::uint16_t port, Id32 routing_id, std::size_t count,
                                           std::chrono::microseconds interval, std::size_t blob_size,
                                           FanoutTally& tally);

// Child-process mode: opens `count` idle connections, writes "ready <open> <failed>"
// on stdout and holds them until stdin closes. Returns the exit status.
int idle_client_main(std::uint16_t port, std::size_t count);

}  // namespace relay_load
