#pragma once
// The inside of a relay connection. Every member is used on the connection's
// strand only (the subscription table and delivery queues have their own
// locks), so the state needs no lock. Included by the client's own sources.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "transport/client/client.h"

namespace qor::transport::native {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

// The process-wide runtime of relay connections.
asio::io_context& client_io();

// A one-shot wake-up on the strand: `fire` before or during `wait` both count.
class Signal {
 public:
  explicit Signal(const Strand& strand) : timer_(strand) {}
  // True when fired, false when the deadline came first.
  asio::awaitable<bool> wait(std::chrono::steady_clock::time_point deadline);
  void fire() {
    fired_ = true;
    timer_.cancel();
  }
  bool fired() const { return fired_; }
  void reset() { fired_ = false; }

 private:
  asio::steady_timer timer_;
  bool fired_ = false;
};

struct Waiter {
  explicit Waiter(const Strand& s) : signal(s) {}
  Signal signal;
  std::optional<RelayMessage> answer;
};

struct WriteJob {
  explicit WriteJob(const Strand& s) : done(s) {}
  util::Bytes bytes;
  Signal done;
  boost::system::error_code ec;
};

struct ParsedUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string target;
};
tl::expected<ParsedUrl, std::string> parse_relay_url(std::string_view url);

class ClientImpl : public std::enable_shared_from_this<ClientImpl> {
 public:
  using PlainWs = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  using TlsWs = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

  ClientImpl(std::string url, std::optional<util::SecretBytes> bearer, ClientOptions options);
  ~ClientImpl();

  const Strand& strand() const { return strand_; }
  const std::string& url() const { return url_; }
  const ClientOptions& options() const { return options_; }
  bool connected() const { return connected_.load(); }
  TransportSubscriptionMap<SubscriptionState>& subscriptions() { return subscriptions_; }
  std::uint64_t next_ref_id() const { return next_ref_.load(); }

  // On the strand.
  asio::awaitable<TransportResult<void>> establish_connection();
  asio::awaitable<TransportResult<RelayMessage>> request(ClientMessage message);
  // Ends a subscription's or query's entry: its queue closes and its event route goes.
  void remove_entry(const RoutingId& routing_id);

  // Any thread.
  void set_receipt_observer(std::function<void()> observer);
  void shutdown();

 private:
  asio::awaitable<void> reader_loop();
  asio::awaitable<void> writer_loop();
  asio::awaitable<void> keepalive_loop();
  void dispatch(RelayMessage record);
  void deliver_blob(RelayMessage record);
  void enqueue_write(std::shared_ptr<WriteJob> job);
  // Marks the connection down, closes the socket and wakes every waiter.
  void fail_connection();
  void remember_seen(const RoutingId& blob_id);

  Strand strand_;
  std::string url_;
  std::optional<util::SecretBytes> bearer_;
  ClientOptions options_;
  std::unique_ptr<asio::ssl::context> ssl_ctx_;
  std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> next_ref_{1};
  std::unordered_map<std::string, std::shared_ptr<Waiter>> pending_;
  // Requests whose later EVENT (end of a backfill or of a query) belongs to one entry.
  std::unordered_map<std::string, RoutingId> event_routes_;
  std::deque<std::string> event_route_order_;
  std::set<RoutingId> seen_;
  std::deque<RoutingId> seen_order_;
  TransportSubscriptionMap<SubscriptionState> subscriptions_;
  std::deque<std::shared_ptr<WriteJob>> writes_;
  Signal write_signal_;
  asio::steady_timer keepalive_timer_;
  std::mutex observer_mu_;
  std::function<void()> receipt_observer_;
};

}  // namespace qor::transport::native
