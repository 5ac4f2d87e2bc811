#pragma once
// What the relay's tasks share. Internal to the server.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "transport/blob_store/blob_storage.h"
#include "transport/relay/blob_ledger.h"
#include "transport/relay/bridge.h"
#include "transport/relay/config.h"
#include "transport/relay/rate_limit.h"
#include "transport/relay/subscription.h"

namespace qor::transport::native {

using protocol::ClientMessage;
using protocol::Id32;
using protocol::RelayMessage;

struct ServerState {
  relay::RelayServerConfig config;
  std::shared_ptr<BlobStorage> store;
  bool store_blocks = true;  // store->blocks(), read once
  std::shared_ptr<relay::SubscriptionPersistence> persistence;
  std::shared_ptr<relay::SubscriptionRegistry> registry = std::make_shared<relay::SubscriptionRegistry>();
  std::shared_ptr<relay::ConnectionTracker> tracker = std::make_shared<relay::ConnectionTracker>();
  std::shared_ptr<relay::PublishRateLimiter> publish_limiter;
  std::shared_ptr<relay::PublishRateLimiter> query_limiter;
  std::shared_ptr<relay::PublishRateLimiter> bridge_register_limiter;
  std::shared_ptr<relay::BridgeRegistry> bridges = std::make_shared<relay::BridgeRegistry>();
  // Publishers and stored bytes of the blobs published here.
  std::shared_ptr<relay::BlobLedger> ledger;
  // The blob store's clock (the ledger's expiry times are in it).
  Clock clock;

  boost::asio::any_io_executor io;
  boost::asio::any_io_executor blocking;

  // Set by start; closed by shutdown.
  std::atomic<bool> stopped{false};
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::shared_ptr<boost::asio::steady_timer> purge_timer;
  std::shared_ptr<boost::asio::steady_timer> cleanup_timer;
};

// One connection's view while it handles a record.
struct ConnectionContext {
  std::shared_ptr<ServerState> server;
  std::uint64_t owner_id;
  std::string ip;
  relay::OutSender out;  // answers, deliveries and bridge frames
  std::set<Id32> subscriptions;  // touched only by this connection's task
  relay::SubscribeRateLimiter subscribe_limiter;
};

// Runs a blocking call (a blob store or persistence hook call) on the blocking
// pool and resumes on the caller's executor with its result.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(ServerState& s, F f) {
  namespace asio = boost::asio;
  auto home = co_await asio::this_coro::executor;
  // A post bound to an executor resumes this coroutine there: first on a pool
  // thread, then back home. (A plain post(pool, use_awaitable) would only
  // pass through the pool and resume at home, running the call right here.)
  auto to_pool = asio::bind_executor(s.blocking, asio::use_awaitable);
  co_await asio::post(std::move(to_pool));
  auto result = f();
  auto to_home = asio::bind_executor(home, asio::use_awaitable);
  co_await asio::post(std::move(to_home));
  co_return result;
}

boost::asio::awaitable<void> handle_client_message(ClientMessage message, ConnectionContext& ctx);

// Serves one admitted TCP connection until its peer leaves.
boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket, std::string ip,
                                               std::uint64_t owner_id, std::shared_ptr<ServerState> server);

}  // namespace qor::transport::native
