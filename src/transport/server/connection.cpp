// One admitted relay connection: handshake (with the optional bearer check),
// the read loop, the writer, and clean-up when the peer leaves.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "bytes/hex.h"
#include "common/log.h"
#include "transport/server/server_state.h"

namespace qor::transport::native {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr std::string_view TARGET = "qor_transport::native::server";
constexpr std::size_t MAX_INCOMING_MESSAGE = 524'288;
using Ws = websocket::stream<beast::tcp_stream>;

// Checks "Authorization: Bearer <64 hex digits>" against the secret in constant time.
bool bearer_allowed(const http::request<http::empty_body>& req, const util::SecretBytes& secret) {
  auto it = req.find(http::field::authorization);
  std::string_view value = it == req.end() ? std::string_view{} : std::string_view(it->value());
  bool printable = std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
  if (it == req.end() || !printable || !value.starts_with("Bearer ")) {
    log::warn(TARGET, "bridge connection rejected: missing or malformed Authorization header");
    return false;
  }
  auto token = value.substr(7);
  auto bytes = token.size() == 64 ? util::hex_decode(token) : tl::unexpected(std::string("length"));
  if (!bytes) {
    log::warn(TARGET, "bridge connection rejected: invalid token format");
    return false;
  }
  auto given = util::SecretBytes::take(*bytes);
  if (!util::equal_constant_time(given.view(), secret.view())) {
    log::warn(TARGET, "bridge connection rejected: invalid token");
    return false;
  }
  return true;
}

// The only task that writes to the socket. Each record must be taken by the
// peer within the write time-out; when it is not, the connection is cut (its
// socket closed, which also ends the read loop), so a peer that stops reading
// holds neither its queue nor its slot.
asio::awaitable<void> writer(Ws& ws, mailbox::Receiver<relay::OutItem> out, std::shared_ptr<relay::OutBytes> bytes,
                             std::chrono::milliseconds write_timeout) {
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  bool timed_out = false;
  for (;;) {
    auto item = co_await out.receive();
    if (!item) break;
    const std::uint64_t size = relay::out_item_size(*item);
    util::Bytes owned;
    util::ByteView frame_bytes;
    if (auto* rec = std::get_if<RelayMessage>(&*item)) {
      auto encoded = rec->to_bytes();
      if (encoded) {
        owned = std::move(*encoded);
        frame_bytes = owned;
      }
    } else if (auto* frame = std::get_if<util::Bytes>(&*item)) {
      frame_bytes = *frame;
    } else {
      frame_bytes = *std::get<relay::SharedFrame>(*item);  // encoded once for every subscriber
    }
    if (frame_bytes.empty()) {  // an unencodable record is dropped
      bytes->written(size);
      continue;
    }
    deadline.expires_after(write_timeout);
    deadline.async_wait([&ws, &timed_out](boost::system::error_code ec) {
      if (ec) return;  // the write finished first
      timed_out = true;
      beast::get_lowest_layer(ws).socket().close(ec);
    });
    auto [ec, n] =
        co_await ws.async_write(asio::buffer(frame_bytes.data(), frame_bytes.size()), asio::as_tuple(asio::use_awaitable));
    deadline.cancel();
    bytes->written(size);
    if (ec) {
      if (timed_out) log::warn(TARGET, "closing connection: peer stopped reading", {{"bytes_queued", bytes->queued()}});
      break;
    }
  }
  out.close();  // later sends fail at once
  // The time-out's handler may still be queued: let it run before the frame goes.
  deadline.cancel();
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<void> read_loop(Ws& ws, std::unique_ptr<ConnectionContext> ctx) {
  // A message above the limit overflows the buffer: the read fails before the
  // WebSocket layer answers anything, and the connection is cut without a
  // Close frame of ours (the layer's own message limit would send one).
  beast::flat_buffer buffer(MAX_INCOMING_MESSAGE);
  auto& server = *ctx->server;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec == websocket::error::buffer_overflow) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    }
    if (ec) break;  // close, end of stream, oversized message, idle time-out
    if (!ws.got_binary()) {
      relay::OutItem reply(RelayMessage{RelayMessage::Err{std::nullopt, 4000, "expected binary frame"}});
      co_await ctx->out.send(std::move(reply));
      continue;
    }
    auto data = buffer.cdata();
    auto decoded = ClientMessage::from_bytes(util::ByteView(static_cast<const std::uint8_t*>(data.data()), data.size()));
    if (!decoded) {
      relay::OutItem reply(RelayMessage{RelayMessage::Err{std::nullopt, 4000, "failed to deserialize message"}});
      co_await ctx->out.send(std::move(reply));
      continue;
    }
    co_await handle_client_message(std::move(*decoded), *ctx);
  }

  // Clean-up: subscriptions, bridge registrations, then our own queue ends.
  std::vector<Id32> emptied;
  for (auto& rid : ctx->subscriptions)
    if (server.registry->remove_owner(rid, ctx->owner_id)) emptied.push_back(rid);
  if (server.persistence) {
    for (auto& rid : emptied) {
      auto removed = co_await run_blocking(server, [&] { return server.persistence->remove(rid); });
      if (!removed)
        log::warn(TARGET, "failed to remove persisted subscription on disconnect",
                  {{"error", removed.error()}, {"routing_id", util::hex_encode(rid)}});
    }
  }
  server.bridges->deregister_connection(ctx->owner_id);
  ctx.reset();  // drops this connection's senders
}

}  // namespace

namespace {

// Reads the upgrade request (checking the bearer token when the relay has a
// secret) and completes the WebSocket handshake; nullptr when it fails. Its
// buffers, the request and the pre-upgrade stream end with it, so a connection
// keeps only what serving needs.
asio::awaitable<std::unique_ptr<Ws>> accept_websocket(asio::ip::tcp::socket socket,
                                                      const relay::RelayServerConfig& cfg) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::empty_body> req;
  // The whole upgrade request must arrive within the handshake time-out.
  stream.expires_after(cfg.handshake_timeout);
  auto [rec, rn] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
  if (rec || !websocket::is_upgrade(req)) co_return nullptr;
  if (cfg.bridge_secret && !bearer_allowed(req, *cfg.bridge_secret)) {
    http::response<http::empty_body> res{http::status::forbidden, req.version()};
    res.keep_alive(false);
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    co_return nullptr;
  }
  stream.expires_never();
  auto ws = std::make_unique<Ws>(std::move(stream));
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = cfg.handshake_timeout;
  timeouts.idle_timeout = cfg.idle_timeout;
  timeouts.keep_alive_pings = false;
  ws->set_option(timeouts);
  // No limit of the WebSocket layer's own (it would answer with a Close frame):
  // the read buffer bounds a message instead (read_loop).
  ws->read_message_max(0);
  ws->auto_fragment(false);
  ws->binary(true);
  auto [aec] = co_await ws->async_accept(req, asio::as_tuple(asio::use_awaitable));
  if (aec) co_return nullptr;
  co_return ws;
}

}  // namespace

asio::awaitable<void> handle_connection(asio::ip::tcp::socket socket, std::string ip, std::uint64_t owner_id,
                                        std::shared_ptr<ServerState> server) {
  auto& cfg = server->config;
  auto ws = co_await accept_websocket(std::move(socket), cfg);
  if (!ws) co_return;

  // One queue feeds the writer: answers, deliveries from other connections and
  // bridge frames (a second queue for bridge frames would cost every idle
  // connection its buffer and one more task).
  auto ex = co_await asio::this_coro::executor;
  auto [out_tx, out_rx] = mailbox::make_mailbox<relay::OutItem>(ex, relay::OUTGOING_CAPACITY);
  auto bytes = std::make_shared<relay::OutBytes>(cfg.max_outgoing_bytes);
  auto ctx = std::make_unique<ConnectionContext>(ConnectionContext{
      server, owner_id, ip, relay::OutSender(out_tx, bytes), {}, relay::SubscribeRateLimiter(cfg.subscribe_rate_per_min)});
  out_tx.reset();
  co_await (read_loop(*ws, std::move(ctx)) && writer(*ws, std::move(out_rx), bytes, cfg.write_timeout));
}

}  // namespace qor::transport::native
