#pragma once
// A relay started on loopback with real WebSocket clients, for tests.
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "transport/blob_store/in_memory.h"
#include "transport/protocol/protocol.h"
#include "transport/server/server.h"
#include "transport/server/server_state.h"

namespace relay_test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace qor::transport::native;
using protocol::ClientMessage;
using protocol::Id32;
using protocol::RelayMessage;

inline Id32 id(std::uint8_t b) {
  Id32 x;
  x.fill(b);
  return x;
}

struct Runtime {
  asio::io_context io;
  asio::thread_pool blocking{2};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  Runtime() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    // Let connections whose clients have gone wind down before stopping, so no
    // task is torn down half-way by the io_context's destruction.
    work.reset();
    for (int i = 0; i < 300 && !io.stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    io.stop();
    for (auto& t : threads) t.join();
    blocking.join();
  }
};

struct Relay {
  Runtime rt;
  std::shared_ptr<BlobStorage> store;
  std::shared_ptr<ServerState> state;
  StartedRelay started;

  // `clock` reads the store's time (the system clock when none is given).
  explicit Relay(qor::transport::relay::RelayServerConfig cfg = {}, std::shared_ptr<BlobStorage> s = nullptr,
                 std::shared_ptr<qor::transport::relay::SubscriptionPersistence> persistence = nullptr,
                 Clock clock = nullptr)
      : store(s ? s : std::make_shared<InMemoryBlobStorage>(InMemoryBlobStorage::with_capacity(10'000))) {
    RelayServer server(std::move(cfg), store, std::move(persistence), std::move(clock));
    state = server.state();
    auto r = server.start(rt.io.get_executor(), rt.blocking.get_executor());
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    started = std::move(*r);
  }
  ~Relay() { started.handle.shutdown(); }
};

// A blocking WebSocket client on its own io_context.
struct Client {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  bool open = false;
  boost::system::error_code last_error;

  // `receive_buffer` shrinks the socket's receive buffer (a peer that reads slowly).
  explicit Client(std::uint16_t port, std::optional<std::string> bearer = std::nullopt,
                  std::optional<int> receive_buffer = std::nullopt) {
    boost::system::error_code ec;
    auto& socket = beast::get_lowest_layer(ws).socket();
    if (receive_buffer) {
      socket.open(asio::ip::tcp::v4(), ec);
      socket.set_option(asio::socket_base::receive_buffer_size(*receive_buffer), ec);
    }
    beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return;
    if (bearer)
      ws.set_option(websocket::stream_base::decorator(
          [b = *bearer](websocket::request_type& req) { req.set(beast::http::field::authorization, b); }));
    ws.handshake("127.0.0.1", "/", ec);
    open = !ec;
    ws.binary(true);
  }

  void send_raw(const util::Bytes& bytes) { ws.write(asio::buffer(bytes)); }
  void send(ClientMessage::Value v) { send_raw(*ClientMessage{std::move(v)}.to_bytes()); }

  // The next record, or nullopt after `timeout` or when the connection ends
  // (`last_error` then tells how it ended).
  std::optional<RelayMessage> recv(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    beast::flat_buffer buf;
    std::optional<RelayMessage> out;
    bool done = false;
    last_error = {};
    ws.async_read(buf, [&](boost::system::error_code ec, std::size_t) {
      done = true;
      last_error = ec;
      if (ec) return;
      auto d = buf.cdata();
      auto m = RelayMessage::from_bytes(util::ByteView(static_cast<const std::uint8_t*>(d.data()), d.size()));
      if (m) out = std::move(*m);
    });
    io.restart();
    io.run_for(timeout);
    if (!done) {
      beast::get_lowest_layer(ws).cancel();
      io.restart();
      io.run();
    }
    return out;
  }

  template <class T>
  T expect(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    auto m = recv(timeout);
    EXPECT_TRUE(m.has_value()) << "no record arrived";
    if (!m) return T{};
    auto* v = std::get_if<T>(&m->value);
    EXPECT_NE(v, nullptr) << "record of another kind, index " << m->value.index();
    return v ? *v : T{};
  }
};

}  // namespace relay_test
