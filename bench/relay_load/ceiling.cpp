#include "ceiling.h"

#include <pthread.h>

#include <atomic>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace relay_load {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

struct CeilingServer::State {
  explicit State(int threads) : io(threads), work(io.get_executor()), acceptor(asio::make_strand(io)) {}
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor;
  util::Bytes answer;
  std::uint16_t port = 0;
  std::atomic<std::uint64_t> open{0};
};

namespace {

constexpr auto ceiling_tuple = asio::as_tuple(asio::use_awaitable);

// One connection: the upgrade, then read a message, write the answer, until the peer leaves.
asio::awaitable<void> ceiling_connection(tcp::socket socket, std::shared_ptr<CeilingServer::State> s) {
  ++s->open;
  websocket::stream<beast::tcp_stream> ws(std::move(socket));
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(10);
  timeouts.idle_timeout = std::chrono::minutes(10);
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(0);
  ws.auto_fragment(false);
  ws.binary(true);
  auto [aec] = co_await ws.async_accept(ceiling_tuple);
  beast::flat_buffer buffer;
  for (bool open = !aec; open;) {
    buffer.clear();
    auto [rec, rn] = co_await ws.async_read(buffer, ceiling_tuple);
    if (rec) break;
    auto [wec, wn] = co_await ws.async_write(asio::buffer(s->answer), ceiling_tuple);
    open = !wec;
  }
  --s->open;
}

asio::awaitable<void> ceiling_accept_loop(std::shared_ptr<CeilingServer::State> s) {
  for (;;) {
    auto [ec, socket] = co_await s->acceptor.async_accept(asio::make_strand(s->io), ceiling_tuple);
    if (ec == asio::error::operation_aborted || !s->acceptor.is_open()) break;
    if (ec) continue;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // as the relay does
    auto ex = socket.get_executor();
    asio::co_spawn(ex, ceiling_connection(std::move(socket), s), asio::detached);
  }
}

}  // namespace

CeilingServer::CeilingServer(int threads, util::Bytes answer) : state_(std::make_shared<State>(threads)) {
  state_->answer = std::move(answer);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen(asio::socket_base::max_listen_connections);
  state_->port = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->acceptor.get_executor(), ceiling_accept_loop(state_), asio::detached);
  for (int i = 0; i < threads; ++i)
    threads_.emplace_back([s = state_] {
      ::pthread_setname_np(::pthread_self(), "ceiling-io");
      s->io.run();
    });
}

CeilingServer::~CeilingServer() {
  asio::post(state_->acceptor.get_executor(), [s = state_] {
    boost::system::error_code ignored;
    s->acceptor.close(ignored);
  });
  // Connections whose clients have left end by themselves; give them time.
  for (int i = 0; i < 1000 && state_->open.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  state_->work.reset();
  state_->io.stop();
  for (auto& t : threads_) t.join();
}

std::uint16_t CeilingServer::port() const { return state_->port; }

std::uint64_t CeilingServer::connections() const { return state_->open.load(); }

}  // namespace relay_load
