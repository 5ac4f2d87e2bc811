#include "transport/server/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bytes/hex.h"
#include "common/log.h"
#include "transport/server/server_state.h"

namespace qor::transport::native {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr std::string_view TARGET_SERVER = "qor_transport::native::server";
constexpr auto LIMITER_CLEANUP_PERIOD = std::chrono::seconds(60);
constexpr auto LIMITER_MAX_IDLE = std::chrono::seconds(90);

asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> s) {
  auto acceptor = s->acceptor;
  while (!s->stopped.load()) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(s->io), asio::as_tuple(asio::use_awaitable));
    if (s->stopped.load()) break;
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) break;
      continue;  // transient accept errors are dropped
    }
    boost::system::error_code rec;
    auto remote = socket.remote_endpoint(rec);
    if (rec) continue;
    std::string ip = remote.address().to_string();
    auto admitted = s->tracker->register_connection(ip, s->config.max_connections_per_ip, s->config.max_connections);
    if (!admitted) {
      log::warn(TARGET_SERVER, "rejecting connection: connection limit reached",
                {{"ip", ip}, {"current", admitted.error().current}, {"limit", admitted.error().limit}});
      socket.close(rec);
      continue;
    }
    // Records go out as soon as they are written: with Nagle's algorithm a
    // record written while the peer still delays its acknowledgement of the
    // previous one would wait for that acknowledgement (up to 40 ms on Linux).
    socket.set_option(tcp::no_delay(true), rec);
    std::uint64_t owner = relay::next_owner_id();
    auto ex = socket.get_executor();
    asio::co_spawn(ex, handle_connection(std::move(socket), ip, owner, s),
                   [s, ip](std::exception_ptr) { s->tracker->unregister_connection(ip); });
  }
  boost::system::error_code ignored;
  acceptor->close(ignored);
}

asio::awaitable<void> purge_loop(std::shared_ptr<ServerState> s) {
  auto timer = s->purge_timer;
  while (!s->stopped.load()) {
    (void)co_await run_blocking(*s, [&] { return s->store->purge_expired(); });
    timer->expires_after(s->config.purge_interval);
    auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
}

asio::awaitable<void> limiter_cleanup_loop(std::shared_ptr<ServerState> s) {
  auto timer = s->cleanup_timer;
  while (!s->stopped.load()) {
    for (auto* limiter : {s->publish_limiter.get(), s->query_limiter.get(), s->bridge_register_limiter.get()}) {
      auto [evicted, remaining] = limiter->cleanup(LIMITER_MAX_IDLE);
      if (evicted > 0)
        log::debug("qor_transport::relay::rate_limit", "rate limiter cleanup complete",
                   {{"evicted", evicted}, {"remaining", remaining}});
    }
    timer->expires_after(LIMITER_CLEANUP_PERIOD);
    auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
}
}  // namespace

std::string hex_encode_32(const std::array<std::uint8_t, 32>& bytes) { return util::hex_encode(bytes); }

void ShutdownHandle::shutdown() {
  if (!state_ || state_->stopped.exchange(true)) return;
  auto s = state_;
  // Timers and the acceptor belong to their strand; close them there.
  asio::post(s->acceptor->get_executor(), [s] {
    boost::system::error_code ignored;
    s->acceptor->cancel(ignored);
    s->acceptor->close(ignored);
  });
  asio::post(s->purge_timer->get_executor(), [s] { s->purge_timer->cancel(); });
  asio::post(s->cleanup_timer->get_executor(), [s] { s->cleanup_timer->cancel(); });
}

bool ShutdownHandle::is_shutdown() const { return state_ && state_->stopped.load(); }

RelayServer::RelayServer(relay::RelayServerConfig config, std::shared_ptr<BlobStorage> store,
                         std::shared_ptr<relay::SubscriptionPersistence> persistence, Clock clock)
    : state_(std::make_shared<ServerState>()) {
  state_->publish_limiter = std::make_shared<relay::PublishRateLimiter>(config.publish_rate_per_sec);
  state_->query_limiter = std::make_shared<relay::PublishRateLimiter>(config.query_rate_per_sec);
  state_->bridge_register_limiter = std::make_shared<relay::PublishRateLimiter>(config.bridge_register_rate_per_sec);
  state_->ledger = std::make_shared<relay::BlobLedger>(
      relay::StorageBudgets{config.max_stored_bytes, config.max_stored_bytes_per_address,
                            config.max_stored_bytes_per_routing_id, config.min_stored_charge});
  state_->clock = clock ? std::move(clock) : system_clock();
  state_->bridges = std::make_shared<relay::BridgeRegistry>(
      relay::MAX_BRIDGE_REGISTRATIONS, nullptr,
      relay::BridgeBinding{config.bridge_relay_names, config.require_bound_bridge_proofs});
  state_->config = std::move(config);
  state_->store = std::move(store);
  state_->store_blocks = !state_->store || state_->store->blocks();
  state_->persistence = std::move(persistence);
}

tl::expected<StartedRelay, RelayError> RelayServer::start(const asio::any_io_executor& io,
                                                          const asio::any_io_executor& blocking) {
  auto s = state_;
  s->io = io;
  s->blocking = blocking;

  if (s->persistence) {
    auto listed = s->persistence->list();
    if (!listed) {
      log::warn(TARGET_SERVER, "failed to restore persisted subscriptions (continuing without)", {{"error", listed.error()}});
    } else if (!listed->empty()) {
      log::info(TARGET_SERVER, "restored persisted subscription routing IDs", {{"count", listed->size()}});
      for (auto& rid : *listed) s->registry->insert_empty(rid);
    }
  }

  boost::system::error_code ec;
  auto address = asio::ip::make_address(s->config.bind_host, ec);
  if (ec) return tl::unexpected(RelayError{RelayError::Kind::Bind, ec.message()});
  auto strand = asio::make_strand(io);
  auto acceptor = std::make_shared<tcp::acceptor>(strand);
  tcp::endpoint endpoint(address, s->config.bind_port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return tl::unexpected(RelayError{RelayError::Kind::Bind, ec.message()});
  auto local = acceptor->local_endpoint(ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    return tl::unexpected(RelayError{RelayError::Kind::Bind, ec.message()});
  }
  s->acceptor = acceptor;
  s->purge_timer = std::make_shared<asio::steady_timer>(strand);
  s->cleanup_timer = std::make_shared<asio::steady_timer>(strand);

  asio::co_spawn(strand, purge_loop(s), asio::detached);
  asio::co_spawn(strand, limiter_cleanup_loop(s), asio::detached);
  asio::co_spawn(strand, accept_loop(s), asio::detached);
  return StartedRelay{local.address().to_string(), local.port(), ShutdownHandle(s)};
}

}  // namespace qor::transport::native
