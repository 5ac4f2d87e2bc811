// The relay connection: opening, requests, the reader, the writer and the
// keepalive. Every coroutine runs on the connection's strand; nothing here
// blocks a runtime thread, and every wait has a deadline.
#include "transport/client/client_impl.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <future>
#include <thread>

#include "bytes/hex.h"
#include "common/log.h"
#include "primitives/primitives.h"
#include "transport/protocol/relay_url.h"

namespace qor::transport::native {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {
constexpr std::string_view TARGET = "qor_transport::native::client";
using Clock = std::chrono::steady_clock;

std::uint64_t now_secs() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == 9 || (c >= 32 && c <= 126) || c >= 128)) return false;
  return true;
}

template <class F>
auto with_ws(auto& variant, F f) {
  return std::visit(
      [&](auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::monostate>)
          return f(static_cast<ClientImpl::PlainWs*>(nullptr));
        else
          return f(p.get());
      },
      variant);
}
}  // namespace

asio::io_context& client_io() {
  // Lives for the whole process: connections may outlive any one owner.
  struct Runtime {
    asio::io_context io{2};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  };
  static Runtime* runtime = [] {
    auto* rt = new Runtime;
    for (int i = 0; i < 2; ++i) std::thread([rt] { rt->io.run(); }).detach();
    return rt;
  }();
  return runtime->io;
}

asio::awaitable<bool> Signal::wait(Clock::time_point deadline) {
  if (fired_) co_return true;
  timer_.expires_at(deadline);
  boost::system::error_code ec;
  co_await timer_.async_wait(asio::redirect_error(use_awaitable, ec));
  co_return fired_;
}

tl::expected<ParsedUrl, std::string> parse_relay_url(std::string_view url) {
  ParsedUrl p;
  std::string_view rest;
  auto lower_prefix = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  if (lower_prefix("wss://")) {
    p.tls = true;
    rest = url.substr(6);
  } else if (lower_prefix("ws://")) {
    rest = url.substr(5);
  } else {
    return tl::unexpected("URL scheme must be ws:// or wss://: " + std::string(url));
  }
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return tl::unexpected(std::string("URL must not carry user info"));
  std::string_view host, port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return tl::unexpected(std::string("unterminated IPv6 address in URL"));
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return tl::unexpected(std::string("invalid authority in URL"));
      port = after.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return tl::unexpected(std::string("URL has no host"));
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos || std::stoul(std::string(port)) > 65535 ||
        std::stoul(std::string(port)) == 0)
      return tl::unexpected("invalid port in URL: " + std::string(port));
  }
  p.host = std::string(host);
  p.port = port.empty() ? (p.tls ? "443" : "80") : std::string(port);
  std::string target(path.empty() ? "/" : path);
  if (target.front() == '#') target = "/";
  if (target.front() == '?') target = "/" + target;
  if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
  p.target = target;
  return p;
}

void assign_ref_id(ClientMessage& message, const std::string& ref) {
  std::visit(
      [&](auto& m) {
        if constexpr (requires { m.ref; }) m.ref = ref;
      },
      message.value);
}

std::array<std::uint8_t, 32> certificate_fingerprint(util::ByteView der) { return primitives::sha256(der); }

// ---------------------------------------------------------------------------

ClientImpl::ClientImpl(std::string url, std::optional<util::SecretBytes> bearer, ClientOptions options)
    : strand_(asio::make_strand(client_io())),
      url_(std::move(url)),
      bearer_(std::move(bearer)),
      options_(options),
      subscriptions_(options.max_subscriptions),
      write_signal_(strand_),
      keepalive_timer_(strand_) {}

ClientImpl::~ClientImpl() {
  for (auto& [id, state] : subscriptions_.snapshot()) state.sender->close();
}

asio::awaitable<TransportResult<void>> ClientImpl::establish_connection() {
  auto fail = [](std::string text) { return tl::unexpected(TransportError::connection_failed(std::move(text))); };
  auto parsed = parse_relay_url(url_);
  if (!parsed) co_return fail(parsed.error());
  if (!parsed->tls && !options_.allow_plaintext_remote) {
    auto allowed = relay::validate_relay_url(url_, relay::RelayUrlSource::Explicit);
    if (!allowed) co_return tl::unexpected(allowed.error());
  }
  std::string auth;
  if (bearer_) {
    auth = "Bearer " + std::string(reinterpret_cast<const char*>(bearer_->view().data()), bearer_->view().size());
    bool ok = header_value_ok(auth);
    if (!ok) {
      util::secure_wipe(auth.data(), auth.size());
      co_return fail("bearer token contains characters not valid in HTTP header values");
    }
  }
  struct WipeOnExit {
    std::string& s;
    ~WipeOnExit() { util::secure_wipe(s.data(), s.size()); }
  } wipe{auth};

  auto deadline = Clock::now() + options_.connect_timeout;
  boost::system::error_code ec;

  // Name resolution, cancelled at the deadline.
  auto resolver = std::make_shared<tcp::resolver>(strand_);
  asio::steady_timer resolve_timer(strand_);
  resolve_timer.expires_at(deadline);
  resolve_timer.async_wait([resolver](boost::system::error_code e) {
    if (!e) resolver->cancel();
  });
  auto endpoints = co_await resolver->async_resolve(parsed->host, parsed->port, asio::redirect_error(use_awaitable, ec));
  resolve_timer.cancel();
  if (ec) co_return fail(Clock::now() >= deadline ? "connect timed out" : ec.message());

  auto decorate = [&](auto& ws) {
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    if (bearer_) {
      std::string value = auth;
      ws.set_option(websocket::stream_base::decorator([value](websocket::request_type& req) {
        req.set(beast::http::field::authorization, value);
      }));
    }
    ws.read_message_max(protocol::MAX_MESSAGE_SIZE);
  };
  std::string host_header = parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
  host_header += ":" + parsed->port;

  if (!parsed->tls) {
    auto ws = std::make_unique<PlainWs>(strand_);
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    tcp_layer.expires_at(deadline);
    co_await tcp_layer.async_connect(endpoints, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return fail(ec == beast::error::timeout ? "connect timed out" : ec.message());
    decorate(*ws);
    tcp_layer.expires_at(deadline);
    co_await ws->async_handshake(host_header, parsed->target, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return fail(ec == beast::error::timeout ? "WebSocket handshake timed out" : ec.message());
    tcp_layer.expires_never();
    ws->binary(true);
    ws_ = std::move(ws);
  } else {
    ssl_ctx_ = std::make_unique<ssl::context>(ssl::context::tls_client);
    ssl_ctx_->set_default_verify_paths(ec);
    if (ec) co_return fail("cannot load the trusted roots: " + ec.message());
    ssl_ctx_->set_verify_mode(ssl::verify_peer);
    auto ws = std::make_unique<TlsWs>(strand_, *ssl_ctx_);
    auto& stream = ws->next_layer();
    boost::system::error_code address_ec;
    asio::ip::make_address(parsed->host, address_ec);
    if (address_ec && !SSL_set_tlsext_host_name(stream.native_handle(), parsed->host.c_str()))
      co_return fail("cannot set the TLS server name");
    stream.set_verify_callback(ssl::host_name_verification(parsed->host));
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    tcp_layer.expires_at(deadline);
    co_await tcp_layer.async_connect(endpoints, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return fail(ec == beast::error::timeout ? "connect timed out" : ec.message());
    tcp_layer.expires_at(deadline);
    co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return fail(ec == beast::error::timeout ? "TLS handshake timed out" : "TLS handshake failed: " + ec.message());
    decorate(*ws);
    tcp_layer.expires_at(deadline);
    co_await ws->async_handshake(host_header, parsed->target, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return fail(ec == beast::error::timeout ? "WebSocket handshake timed out" : ec.message());
    tcp_layer.expires_never();
    ws->binary(true);
    ws_ = std::move(ws);
  }

  connected_ = true;
  auto self = shared_from_this();
  asio::co_spawn(strand_, [self]() { return self->reader_loop(); }, asio::detached);
  asio::co_spawn(strand_, [self]() { return self->writer_loop(); }, asio::detached);
  asio::co_spawn(strand_, [self]() { return self->keepalive_loop(); }, asio::detached);
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<RelayMessage>> ClientImpl::request(ClientMessage message) {
  if (!connected_) co_return tl::unexpected(TransportError::not_connected());
  std::string ref = "r-" + std::to_string(next_ref_.fetch_add(1));
  assign_ref_id(message, ref);
  auto waiter = std::make_shared<Waiter>(strand_);
  pending_[ref] = waiter;
  auto encoded = message.to_bytes();
  if (!encoded) {
    pending_.erase(ref);
    co_return tl::unexpected(TransportError::send_failed(encoded.error().to_string()));
  }
  if (std::holds_alternative<std::monostate>(ws_)) {
    pending_.erase(ref);
    co_return tl::unexpected(TransportError::not_connected());
  }
  // The EVENT that ends a backfill or a query belongs to that entry alone.
  std::optional<RoutingId> routed;
  if (auto* s = std::get_if<ClientMessage::Subscribe>(&message.value); s && s->since) routed = s->routing_id;
  if (auto* q = std::get_if<ClientMessage::Query>(&message.value)) routed = q->routing_id;
  if (routed) {
    event_routes_[ref] = *routed;
    event_route_order_.push_back(ref);
    while (event_route_order_.size() > options_.max_subscriptions) {
      event_routes_.erase(event_route_order_.front());
      event_route_order_.pop_front();
    }
  }
  auto job = std::make_shared<WriteJob>(strand_);
  job->bytes = std::move(*encoded);
  enqueue_write(job);
  bool flushed = co_await job->done.wait(Clock::now() + options_.request_timeout);
  if (!flushed) {
    // A write that cannot finish leaves a partial frame: the connection is unusable.
    pending_.erase(ref);
    log::warn(TARGET, "relay connection stalled while writing; closing it", {{"url", url_}});
    fail_connection();
    co_return tl::unexpected(TransportError::timeout());
  }
  if (job->ec) {
    pending_.erase(ref);
    co_return tl::unexpected(TransportError::send_failed(job->ec.message()));
  }
  co_await waiter->signal.wait(Clock::now() + options_.request_timeout);
  if (waiter->answer) co_return std::move(*waiter->answer);
  pending_.erase(ref);
  if (waiter->signal.fired()) co_return tl::unexpected(TransportError::not_connected());
  co_return tl::unexpected(TransportError::timeout());
}

void ClientImpl::enqueue_write(std::shared_ptr<WriteJob> job) {
  writes_.push_back(std::move(job));
  write_signal_.fire();
}

asio::awaitable<void> ClientImpl::writer_loop() {
  auto self = shared_from_this();
  while (!stopped_) {
    if (writes_.empty()) {
      write_signal_.reset();
      co_await write_signal_.wait(Clock::now() + std::chrono::hours(24));
      continue;
    }
    auto job = writes_.front();
    writes_.pop_front();
    boost::system::error_code ec;
    if (!connected_) {
      ec = asio::error::not_connected;
    } else {
      auto write = [&](auto* ws) -> asio::awaitable<std::size_t> {
        if (!ws) co_return 0;
        co_return co_await ws->async_write(asio::buffer(job->bytes), asio::redirect_error(use_awaitable, ec));
      };
      if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&ws_))
        co_await write(p->get());
      else if (auto* t = std::get_if<std::unique_ptr<TlsWs>>(&ws_))
        co_await write(t->get());
    }
    job->ec = ec;
    job->done.fire();
    if (ec && connected_) fail_connection();
  }
  // Whatever is still queued fails.
  for (auto& job : writes_) {
    job->ec = asio::error::not_connected;
    job->done.fire();
  }
  writes_.clear();
}

asio::awaitable<void> ClientImpl::keepalive_loop() {
  auto self = shared_from_this();
  auto next = Clock::now() + options_.keepalive_interval;
  while (!stopped_ && connected_) {
    keepalive_timer_.expires_at(next);
    boost::system::error_code ec;
    co_await keepalive_timer_.async_wait(asio::redirect_error(use_awaitable, ec));
    if (stopped_ || !connected_) break;
    if (Clock::now() < next) continue;  // woken early
    next += options_.keepalive_interval;
    ClientMessage ping{ClientMessage::Ping{now_secs()}};
    auto bytes = ping.to_bytes();
    if (!bytes) continue;
    auto job = std::make_shared<WriteJob>(strand_);
    job->bytes = std::move(*bytes);
    enqueue_write(job);
  }
}

asio::awaitable<void> ClientImpl::reader_loop() {
  auto self = shared_from_this();
  beast::flat_buffer buffer;
  while (!stopped_) {
    boost::system::error_code ec;
    bool binary = false;
    auto read = [&](auto* ws) -> asio::awaitable<void> {
      if (!ws) {
        ec = asio::error::not_connected;
        co_return;
      }
      co_await ws->async_read(buffer, asio::redirect_error(use_awaitable, ec));
      binary = ws->got_binary();
    };
    if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&ws_))
      co_await read(p->get());
    else if (auto* t = std::get_if<std::unique_ptr<TlsWs>>(&ws_))
      co_await read(t->get());
    else
      break;
    if (ec) break;
    {
      std::function<void()> observer;
      {
        std::lock_guard lock(observer_mu_);
        observer = receipt_observer_;
      }
      if (observer) observer();
    }
    if (binary) {
      auto data = buffer.cdata();
      auto record =
          RelayMessage::from_bytes(util::ByteView(static_cast<const std::uint8_t*>(data.data()), data.size()));
      if (record) dispatch(std::move(*record));
    }
    buffer.consume(buffer.size());
    if (buffer.capacity() > 65'536) buffer.shrink_to_fit();
  }
  fail_connection();
}

void ClientImpl::dispatch(RelayMessage record) {
  auto answer = [&](const std::optional<std::string>& ref) {
    if (!ref) return false;
    auto it = pending_.find(*ref);
    if (it == pending_.end()) return false;
    auto waiter = it->second;
    pending_.erase(it);
    waiter->answer = std::move(record);
    waiter->signal.fire();
    return true;
  };
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, RelayMessage::Ok> || std::is_same_v<T, RelayMessage::Err>) {
          answer(m.ref);
        } else if constexpr (std::is_same_v<T, RelayMessage::Event>) {
          auto ref = m.ref;
          auto type = m.type;
          if (answer(ref)) return;
          if (ref) {
            // An EVENT for a request already answered belongs to that request's entry only.
            auto route = event_routes_.find(*ref);
            if (route == event_routes_.end()) return;
            RoutingId routing_id = route->second;
            if (type == "backfill_complete" || type == "query_complete") event_routes_.erase(route);
            auto queue = subscriptions_.with(routing_id, [](const SubscriptionState& s) { return s.sender; });
            if (queue) (*queue)->push(SubscriptionMessage{SubscriptionMessage::Message{std::move(record)}});
            return;
          }
          for (auto& [id, state] : subscriptions_.snapshot())
            state.sender->push(SubscriptionMessage{SubscriptionMessage::Message{record}});
        } else if constexpr (std::is_same_v<T, RelayMessage::Blob>) {
          deliver_blob(std::move(record));
        }
      },
      record.value);
}

void ClientImpl::deliver_blob(RelayMessage record) {
  auto& blob = std::get<RelayMessage::Blob>(record.value);
  auto digest = primitives::sha256(blob.blob);
  if (digest != blob.blob_id) {
    std::string expected = util::hex_encode(blob.blob_id), actual = util::hex_encode(digest);
    log::warn(TARGET,
              "blob integrity check failed: SHA-256(blob) does not match relay-provided blob_id; possible malicious "
              "relay",
              {{"expected", expected}, {"actual", actual}});
    auto queue = subscriptions_.with(blob.routing_id, [](const SubscriptionState& s) { return s.sender; });
    if (queue)
      (*queue)->push(SubscriptionMessage{SubscriptionMessage::IntegrityFailure{std::move(expected), std::move(actual)}});
    return;
  }
  auto entry = subscriptions_.with(blob.routing_id, [](const SubscriptionState& s) { return s; });
  if (entry && entry->answers_query) {
    entry->sender->push(SubscriptionMessage{SubscriptionMessage::Message{std::move(record)}});
    return;
  }
  if (seen_.contains(blob.blob_id)) return;
  std::uint64_t now = now_secs();
  std::uint64_t deviation = now > blob.stored_at ? now - blob.stored_at : blob.stored_at - now;
  if (deviation > MAX_STORED_AT_SKEW_SECS)
    log::warn(TARGET, "relay stored_at deviates from local time by more than 60s; possible malicious relay",
              {{"relay_stored_at", blob.stored_at}, {"local_time", now}, {"deviation_secs", deviation}});
  if (!entry) return;
  RoutingId blob_id = blob.blob_id;
  if (entry->sender->push(SubscriptionMessage{SubscriptionMessage::Message{std::move(record)}})) remember_seen(blob_id);
}

void ClientImpl::remember_seen(const RoutingId& blob_id) {
  if (!seen_.insert(blob_id).second) return;
  seen_order_.push_back(blob_id);
  while (seen_order_.size() > options_.seen_capacity) {
    seen_.erase(seen_order_.front());
    seen_order_.pop_front();
  }
}

void ClientImpl::remove_entry(const RoutingId& routing_id) {
  if (auto state = subscriptions_.remove(routing_id)) state->sender->close();
  for (auto it = event_routes_.begin(); it != event_routes_.end();)
    it = it->second == routing_id ? event_routes_.erase(it) : std::next(it);
}

void ClientImpl::fail_connection() {
  bool was = connected_.exchange(false);
  keepalive_timer_.cancel();
  auto close = [](auto* ws) {
    if (!ws) return;
    boost::system::error_code ec;
    beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(*ws).socket().close(ec);
  };
  with_ws(ws_, close);
  // Waiters learn at once that no answer can come.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [ref, waiter] : pending) waiter->signal.fire();
  write_signal_.fire();
  if (was) {
    // Consumers of live subscriptions see their streams end.
    for (auto& [id, state] : subscriptions_.snapshot()) state.sender->close();
  }
}

void ClientImpl::set_receipt_observer(std::function<void()> observer) {
  std::lock_guard lock(observer_mu_);
  receipt_observer_ = std::move(observer);
}

void ClientImpl::shutdown() {
  if (stopped_.exchange(true)) return;
  asio::post(strand_, [self = shared_from_this()] {
    self->fail_connection();
    for (auto& [id, state] : self->subscriptions_.snapshot()) state.sender->close();
  });
}

// ---------------------------------------------------------------------------

struct NativeRelayClient::Owner {
  std::shared_ptr<ClientImpl> impl;
  ~Owner() {
    if (impl) impl->shutdown();
  }
};

NativeRelayClient::NativeRelayClient(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}

void NativeRelayClient::async_connect_with_bearer(std::string url, std::optional<util::SecretBytes> bearer_token,
                                                  ClientOptions options, ConnectCallback done) {
  auto impl = std::make_shared<ClientImpl>(std::move(url), std::move(bearer_token), options);
  asio::co_spawn(
      impl->strand(), [impl]() { return impl->establish_connection(); },
      [impl, done = std::move(done)](std::exception_ptr e, TransportResult<void> r) {
        if (e) r = tl::unexpected(TransportError::connection_failed("internal error while connecting"));
        if (!r) {
          impl->shutdown();
          done(tl::unexpected(r.error()));
          return;
        }
        auto owner = std::make_shared<Owner>();
        owner->impl = impl;
        done(NativeRelayClient(std::move(owner)));
      });
}

TransportResult<NativeRelayClient> NativeRelayClient::connect_with_bearer(std::string url,
                                                                          std::optional<util::SecretBytes> bearer_token,
                                                                          ClientOptions options) {
  auto promise = std::make_shared<std::promise<TransportResult<NativeRelayClient>>>();
  auto future = promise->get_future();
  async_connect_with_bearer(std::move(url), std::move(bearer_token), options,
                            [promise](TransportResult<NativeRelayClient> r) { promise->set_value(std::move(r)); });
  return future.get();
}

void NativeRelayClient::async_send_request(ClientMessage message, AnswerCallback done) const {
  auto impl = owner_->impl;
  asio::co_spawn(
      impl->strand(), [impl, m = std::move(message)]() mutable { return impl->request(std::move(m)); },
      [done = std::move(done)](std::exception_ptr e, TransportResult<RelayMessage> r) {
        if (e) r = tl::unexpected(TransportError::send_failed("internal error"));
        done(std::move(r));
      });
}

TransportResult<RelayMessage> NativeRelayClient::send_request(ClientMessage message) const {
  auto promise = std::make_shared<std::promise<TransportResult<RelayMessage>>>();
  auto future = promise->get_future();
  async_send_request(std::move(message), [promise](TransportResult<RelayMessage> r) { promise->set_value(std::move(r)); });
  return future.get();
}

const std::string& NativeRelayClient::url() const { return owner_->impl->url(); }
bool NativeRelayClient::is_connected() const { return owner_->impl->connected(); }
const ClientOptions& NativeRelayClient::options() const { return owner_->impl->options(); }
TransportSubscriptionMap<SubscriptionState>& NativeRelayClient::subscriptions() const {
  return owner_->impl->subscriptions();
}
void NativeRelayClient::set_receipt_observer(std::function<void()> observer) const {
  owner_->impl->set_receipt_observer(std::move(observer));
}
void NativeRelayClient::close() const {
  owner_->impl->shutdown();
}
std::uint64_t NativeRelayClient::next_ref_id() const { return owner_->impl->next_ref_id(); }
std::shared_ptr<ClientImpl> NativeRelayClient::impl() const { return owner_->impl; }

}  // namespace qor::transport::native
