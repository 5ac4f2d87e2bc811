// The relay adapter over one connection. Operations run as coroutines on the
// connection's strand and complete through the caller's callback.
#include "transport/client/adapter.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>
#include <random>

#include "common/log.h"
#include "primitives/primitives.h"
#include "transport/client/client_impl.h"
#include "transport/client/cover_traffic.h"

namespace qor::transport::native {
namespace {
constexpr std::string_view ADAPTER_TARGET = "qor_transport::native::adapter";
using Clock = std::chrono::steady_clock;
using asio::use_awaitable;

std::string relay_error(const RelayMessage::Err& e) {
  return "relay error " + std::to_string(e.code) + ": " + e.msg;
}

// Runs `body` on the connection's strand and hands its result to `done`.
template <class T, class Body>
void run(const std::shared_ptr<ClientImpl>& impl, Body body, TransportAdapter::Callback<T> done) {
  asio::co_spawn(impl->strand(), std::move(body),
                 [done = std::move(done)](std::exception_ptr e, TransportResult<T> r) {
                   if (e) r = tl::unexpected(TransportError::send_failed("internal error"));
                   done(std::move(r));
                 });
}

asio::awaitable<void> sleep_on(const Strand& strand, Clock::duration d) {
  asio::steady_timer t(strand);
  t.expires_after(d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
}

// The items of one subscription as transport events.
class RelayMessageStream : public TransportEventStream {
 public:
  explicit RelayMessageStream(std::shared_ptr<DeliveryQueue> queue) : queue_(std::move(queue)) {}

  std::optional<TransportEvent> next(std::chrono::milliseconds timeout) override {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      auto item = queue_->pop(left.count() > 0 ? left : std::chrono::milliseconds(0));
      if (!item) return std::nullopt;
      if (auto* m = std::get_if<SubscriptionMessage::Message>(&item->value)) {
        if (auto* blob = std::get_if<RelayMessage::Blob>(&m->record.value)) {
          auto env = OuterEnvelope::from_bytes(blob->blob);
          if (env) return TransportEvent{TransportEvent::Envelope{std::move(*env)}};
          log::warn(ADAPTER_TARGET, "envelope deserialization failed");
          return TransportEvent{
              TransportEvent::Error{TransportError::protocol("failed to deserialize envelope from blob")}};
        }
        if (auto* ev = std::get_if<RelayMessage::Event>(&m->record.value); ev && ev->type == "backfill_complete")
          return TransportEvent{TransportEvent::BackfillComplete{}};
        continue;  // other events are not for the consumer
      }
      if (auto* f = std::get_if<SubscriptionMessage::IntegrityFailure>(&item->value))
        return TransportEvent{TransportEvent::Error{TransportError::blob_integrity(f->expected, f->actual)}};
      auto& o = std::get<SubscriptionMessage::Overflow>(item->value);
      return TransportEvent{TransportEvent::Error{TransportError::subscription_failed(
          "delivery queue full: " + std::to_string(o.dropped) + " deliveries dropped")}};
    }
  }
  bool ended() const override { return queue_->closed_and_empty(); }

 private:
  std::shared_ptr<DeliveryQueue> queue_;
};
}  // namespace

struct NativeRelayAdapter::Tasks {
  explicit Tasks(const Strand& s) : heartbeat_timer(s), cover_timer(s) {}
  std::atomic<bool> cancelled{false};
  std::mutex monitor_mu;
  std::optional<HeartbeatMonitor> monitor;
  std::shared_ptr<SuppressionChannel> channel;
  asio::steady_timer heartbeat_timer;
  asio::steady_timer cover_timer;
  std::atomic<std::uint64_t> cover_sent{0};

  void record_receipt() {
    std::lock_guard lock(monitor_mu);
    if (monitor) monitor->last_received = Clock::now();
  }
};

namespace {
asio::awaitable<void> heartbeat_task(std::shared_ptr<NativeRelayAdapter::Tasks> t, std::string url,
                                     Clock::duration interval) {
  {
    std::lock_guard lock(t->monitor_mu);
    t->monitor->started_at = Clock::now();
  }
  auto next = Clock::now() + interval;
  while (!t->cancelled) {
    t->heartbeat_timer.expires_at(next);
    boost::system::error_code ec;
    co_await t->heartbeat_timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (t->cancelled) break;
    auto now = Clock::now();
    if (now < next) continue;
    next += interval;
    std::optional<SuppressionSuspected> signal;
    {
      std::lock_guard lock(t->monitor_mu);
      signal = t->monitor->check_suppression(now);
    }
    if (signal) {
      auto gap = std::chrono::duration_cast<std::chrono::seconds>(signal->gap).count();
      log::warn(ADAPTER_TARGET, "suppression suspected — no messages received from relay",
                {{"relay_url", url}, {"gap_secs", static_cast<std::uint64_t>(gap)}});
      t->channel->try_send(std::move(*signal));
    }
  }
  log::debug(ADAPTER_TARGET, "heartbeat monitor task cancelled");
  t->channel->close();
}

asio::awaitable<void> cover_traffic_task(std::shared_ptr<NativeRelayAdapter::Tasks> t,
                                         std::shared_ptr<ClientImpl> impl, CoverTrafficMode mode,
                                         Clock::duration interval, Clock::duration start_delay) {
  CoverTrafficGenerator generator(mode, std::chrono::duration_cast<std::chrono::milliseconds>(interval));
  auto next = Clock::now() + start_delay;
  while (!t->cancelled) {
    t->cover_timer.expires_at(next);
    boost::system::error_code ec;
    co_await t->cover_timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (t->cancelled) break;
    auto now = Clock::now();
    if (now < next) continue;
    next += interval;
    auto payload = generator.next_action(now);
    if (!payload) continue;
    RoutingId routing_id;
    auto random = primitives::random_bytes(32);
    std::copy(random.begin(), random.end(), routing_id.begin());
    ClientMessage publish{ClientMessage::Publish{std::nullopt, routing_id, std::nullopt, 60, std::move(*payload)}};
    auto answer = co_await impl->request(std::move(publish));
    std::optional<TransportError> failure;
    if (!answer)
      failure = answer.error();
    else if (auto* err = std::get_if<RelayMessage::Err>(&answer->value))
      failure = TransportError::send_failed("cover traffic relay error " + std::to_string(err->code) + ": " + err->msg);
    if (failure)
      log::warn(ADAPTER_TARGET, "cover traffic send failed: " + failure->to_string());
    else
      t->cover_sent.fetch_add(1);
    if (next < Clock::now()) next = Clock::now();
  }
  log::debug(ADAPTER_TARGET, "cover traffic task cancelled");
}
}  // namespace

NativeRelayAdapter::NativeRelayAdapter(NativeRelayClient client, std::shared_ptr<Tasks> tasks)
    : client_(std::move(client)), tasks_(std::move(tasks)), suppression_rx_(tasks_->channel) {}

NativeRelayAdapter::~NativeRelayAdapter() {
  tasks_->cancelled = true;
  client_.set_receipt_observer(nullptr);
  asio::post(client_.impl()->strand(), [t = tasks_] {
    t->cover_timer.cancel();
    t->heartbeat_timer.cancel();
  });
}

std::unique_ptr<NativeRelayAdapter> NativeRelayAdapter::finalize_connection(NativeRelayClient client,
                                                                            std::optional<TransportProfile> profile,
                                                                            AdapterTiming timing) {
  auto impl = client.impl();
  auto tasks = std::make_shared<Tasks>(impl->strand());
  if (profile) {
    auto s = settings(*profile);
    if (s.heartbeat_interval) {
      Clock::duration interval = timing.heartbeat_interval ? Clock::duration(*timing.heartbeat_interval)
                                                           : Clock::duration(*s.heartbeat_interval);
      tasks->monitor = HeartbeatMonitor{client.url(), interval, s.heartbeat_multiplier, std::nullopt, std::nullopt};
      tasks->channel = std::make_shared<SuppressionChannel>();
      // Every record or frame the relay sends counts as a sign of life.
      std::weak_ptr<Tasks> weak = tasks;
      client.set_receipt_observer([weak] {
        if (auto t = weak.lock()) t->record_receipt();
      });
      asio::co_spawn(impl->strand(), heartbeat_task(tasks, client.url(), interval), asio::detached);
    }
    if (auto p = pace(s.cover_traffic)) {
      Clock::duration interval =
          timing.cover_traffic_interval ? Clock::duration(*timing.cover_traffic_interval) : Clock::duration(p->interval);
      Clock::duration start;
      if (timing.cover_traffic_start) {
        start = *timing.cover_traffic_start;
      } else {
        std::random_device rd;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
        start = std::chrono::milliseconds(std::uniform_int_distribution<long long>(0, ms > 0 ? ms - 1 : 0)(rd));
      }
      asio::co_spawn(impl->strand(), cover_traffic_task(tasks, impl, s.cover_traffic, interval, start),
                     asio::detached);
    }
  }
  return std::unique_ptr<NativeRelayAdapter>(new NativeRelayAdapter(std::move(client), std::move(tasks)));
}

void NativeRelayAdapter::async_connect_sourced(std::string url, relay::RelayUrlSource source,
                                               std::optional<TransportProfile> profile, ClientOptions options,
                                               ConnectCallback done, std::optional<util::SecretBytes> bearer) {
  auto allowed = relay::validate_relay_url(url, source);
  if (!allowed) {
    done(tl::unexpected(allowed.error()));
    return;
  }
  options.allow_plaintext_remote = source == relay::RelayUrlSource::DhtResolved;
  NativeRelayClient::async_connect_with_bearer(
      std::move(url), std::move(bearer), options, [profile, done = std::move(done)](TransportResult<NativeRelayClient> c) {
        if (!c) return done(tl::unexpected(c.error()));
        done(finalize_connection(std::move(*c), profile));
      });
}

TransportResult<std::unique_ptr<NativeRelayAdapter>> NativeRelayAdapter::connect_sourced(
    std::string url, relay::RelayUrlSource source, std::optional<TransportProfile> profile, ClientOptions options,
    std::optional<util::SecretBytes> bearer) {
  auto promise = std::make_shared<std::promise<TransportResult<std::unique_ptr<NativeRelayAdapter>>>>();
  auto future = promise->get_future();
  async_connect_sourced(
      std::move(url), source, profile, options,
      [promise](TransportResult<std::unique_ptr<NativeRelayAdapter>> r) { promise->set_value(std::move(r)); },
      std::move(bearer));
  return future.get();
}

void NativeRelayAdapter::async_send(const OuterEnvelope& envelope, Callback<BlobId> done) {
  auto impl = client_.impl();
  auto body = [impl, envelope]() -> asio::awaitable<TransportResult<BlobId>> {
    auto bytes = envelope.to_bytes();
    if (!bytes) co_return tl::unexpected(TransportError::send_failed(bytes.error().message()));
    if (envelope.routing_id.size() != 32)
      co_return tl::unexpected(TransportError::send_failed("invalid routing_id length: expected 32, got " +
                                                           std::to_string(envelope.routing_id.size())));
    std::optional<RoutingId> hint;
    if (envelope.recipient_hint) {
      if (envelope.recipient_hint->size() != 32)
        co_return tl::unexpected(TransportError::send_failed("invalid recipient_hint length: expected 32, got " +
                                                             std::to_string(envelope.recipient_hint->size())));
      hint.emplace();
      std::copy(envelope.recipient_hint->begin(), envelope.recipient_hint->end(), hint->begin());
    }
    RoutingId routing_id;
    std::copy(envelope.routing_id.begin(), envelope.routing_id.end(), routing_id.begin());
    ClientMessage publish{ClientMessage::Publish{std::nullopt, routing_id, hint, envelope.blob_ttl, std::move(*bytes)}};
    auto answer = co_await impl->request(std::move(publish));
    if (!answer) co_return tl::unexpected(answer.error());
    if (auto* ok = std::get_if<RelayMessage::Ok>(&answer->value)) {
      if (ok->blob_id) co_return BlobId{*ok->blob_id};
      co_return BlobId::from_sha256(util::ByteView(routing_id.data(), routing_id.size()));
    }
    if (auto* err = std::get_if<RelayMessage::Err>(&answer->value))
      co_return tl::unexpected(TransportError::send_failed(relay_error(*err)));
    co_return tl::unexpected(TransportError::send_failed("unexpected response to PUBLISH"));
  };
  run<BlobId>(impl, std::move(body), std::move(done));
}

void NativeRelayAdapter::async_subscribe(const RoutingId& routing_id, std::optional<std::uint64_t> since,
                                         Callback<std::unique_ptr<TransportEventStream>> done) {
  auto impl = client_.impl();
  auto body = [impl, routing_id, since]() -> asio::awaitable<TransportResult<std::unique_ptr<TransportEventStream>>> {
    using R = TransportResult<std::unique_ptr<TransportEventStream>>;
    // A backfill arrives at once, ahead of live traffic: room for a whole
    // one on top of the usual queue, or a member coming back after a busy
    // while would lose what it came back for.
    const std::size_t capacity = DeliveryQueue::DEFAULT_CAPACITY + (since ? protocol::MAX_BACKFILL : 0);
    auto queue = std::make_shared<DeliveryQueue>(capacity);
    auto inserted = impl->subscriptions().insert(routing_id, SubscriptionState{queue});
    if (!inserted) co_return R(tl::unexpected(TransportError::subscription_failed(inserted.error().to_string())));
    ClientMessage subscribe{ClientMessage::Subscribe{std::nullopt, routing_id, since}};
    auto answer = co_await impl->request(std::move(subscribe));
    if (!answer) {
      impl->remove_entry(routing_id);
      co_return R(tl::unexpected(TransportError::subscription_failed(answer.error().to_string())));
    }
    if (auto* err = std::get_if<RelayMessage::Err>(&answer->value)) {
      impl->remove_entry(routing_id);
      co_return R(tl::unexpected(TransportError::subscription_failed(relay_error(*err))));
    }
    if (!std::holds_alternative<RelayMessage::Ok>(answer->value)) {
      impl->remove_entry(routing_id);
      co_return R(tl::unexpected(TransportError::subscription_failed("unexpected response to SUBSCRIBE")));
    }
    co_return R(std::make_unique<RelayMessageStream>(queue));
  };
  run<std::unique_ptr<TransportEventStream>>(impl, std::move(body), std::move(done));
}

void NativeRelayAdapter::async_unsubscribe(const RoutingId& routing_id, Callback<void> done) {
  auto impl = client_.impl();
  auto body = [impl, routing_id]() -> asio::awaitable<TransportResult<void>> {
    ClientMessage unsubscribe{ClientMessage::Unsubscribe{std::nullopt, routing_id}};
    auto answer = co_await impl->request(std::move(unsubscribe));
    if (!answer) co_return tl::unexpected(answer.error());
    impl->remove_entry(routing_id);
    if (auto* err = std::get_if<RelayMessage::Err>(&answer->value))
      co_return tl::unexpected(TransportError::send_failed(relay_error(*err)));
    co_return TransportResult<void>{};
  };
  run<void>(impl, std::move(body), std::move(done));
}

void NativeRelayAdapter::async_query_page(const RoutingId& routing_id, std::optional<std::uint64_t> since,
                                          std::optional<std::uint32_t> limit, Callback<QueryPage> done) {
  auto impl = client_.impl();
  auto body = [impl, routing_id, since, limit]() -> asio::awaitable<TransportResult<QueryPage>> {
    QueryPage page;
    if (impl->subscriptions().contains(routing_id)) {
      // The relay's blobs flow into the live subscription.
      ClientMessage query{ClientMessage::Query{std::nullopt, routing_id, since, limit}};
      auto answer = co_await impl->request(std::move(query));
      if (!answer) co_return tl::unexpected(answer.error());
      co_return page;
    }
    // Room for a whole page, so a well-behaved relay never overflows it.
    std::size_t capacity = std::max<std::size_t>(DeliveryQueue::DEFAULT_CAPACITY, std::size_t(limit.value_or(100)) + 16);
    auto queue = std::make_shared<DeliveryQueue>(capacity);
    auto inserted = impl->subscriptions().insert(routing_id, SubscriptionState{queue, true});
    if (!inserted) co_return tl::unexpected(TransportError::subscription_failed(inserted.error().to_string()));
    ClientMessage query{ClientMessage::Query{std::nullopt, routing_id, since, limit}};
    auto answer = co_await impl->request(std::move(query));
    if (!answer) {
      impl->remove_entry(routing_id);
      co_return tl::unexpected(answer.error());
    }
    if (auto* err = std::get_if<RelayMessage::Err>(&answer->value)) {
      impl->remove_entry(routing_id);
      co_return tl::unexpected(TransportError::send_failed(relay_error(*err)));
    }
    // The relay answers a QUERY with its closing EVENT under the query's ref,
    // after every blob of the answer: then the queue already holds them all.
    if (auto* ev = std::get_if<RelayMessage::Event>(&answer->value); ev && ev->type == "query_complete")
      page.complete = true;
    auto deadline = Clock::now() + impl->options().request_timeout;
    std::uint64_t overflowed = 0;
    for (;;) {
      while (auto item = queue->try_pop()) {
        if (auto* m = std::get_if<SubscriptionMessage::Message>(&item->value)) {
          if (auto* blob = std::get_if<RelayMessage::Blob>(&m->record.value)) {
            ++page.records;
            page.last_stored_at = std::max(page.last_stored_at.value_or(0), blob->stored_at);
            auto env = OuterEnvelope::from_bytes(blob->blob);
            if (env) page.envelopes.push_back(std::move(*env));
          } else if (auto* ev = std::get_if<RelayMessage::Event>(&m->record.value);
                     ev && ev->type == "query_complete") {
            page.complete = true;
          }
        } else if (auto* o = std::get_if<SubscriptionMessage::Overflow>(&item->value)) {
          overflowed += o->dropped;
        }
      }
      if (page.complete || queue->closed_and_empty() || Clock::now() >= deadline) break;
      co_await sleep_on(impl->strand(), std::chrono::milliseconds(5));
    }
    impl->remove_entry(routing_id);
    if (overflowed)
      co_return tl::unexpected(TransportError::protocol("query answer exceeded its page: " +
                                                        std::to_string(overflowed) + " blobs dropped"));
    co_return page;
  };
  run<QueryPage>(impl, std::move(body), std::move(done));
}

TransportResult<QueryPage> NativeRelayAdapter::query_page(const RoutingId& routing_id,
                                                          std::optional<std::uint64_t> since,
                                                          std::optional<std::uint32_t> limit) {
  auto promise = std::make_shared<std::promise<TransportResult<QueryPage>>>();
  auto future = promise->get_future();
  async_query_page(routing_id, since, limit, [promise](TransportResult<QueryPage> r) { promise->set_value(std::move(r)); });
  return future.get();
}

void NativeRelayAdapter::async_query(const RoutingId& routing_id, std::optional<std::uint64_t> since,
                                     Callback<std::vector<OuterEnvelope>> done) {
  async_query_page(routing_id, since, std::nullopt, [done = std::move(done)](TransportResult<QueryPage> r) {
    if (!r) return done(tl::unexpected(r.error()));
    done(std::move(r->envelopes));
  });
}

void NativeRelayAdapter::async_delete(const BlobId& blob_id, Callback<void> done) {
  auto impl = client_.impl();
  auto body = [impl, blob_id]() -> asio::awaitable<TransportResult<void>> {
    ClientMessage del{ClientMessage::Delete{std::nullopt, blob_id.bytes}};
    auto answer = co_await impl->request(std::move(del));
    if (!answer) co_return tl::unexpected(answer.error());
    if (auto* err = std::get_if<RelayMessage::Err>(&answer->value))
      co_return tl::unexpected(TransportError::send_failed(relay_error(*err)));
    co_return TransportResult<void>{};
  };
  run<void>(impl, std::move(body), std::move(done));
}

void NativeRelayAdapter::record_heartbeat_received() { tasks_->record_receipt(); }

std::shared_ptr<SuppressionChannel> NativeRelayAdapter::take_suppression_rx() { return std::move(suppression_rx_); }

std::optional<HeartbeatMonitor> NativeRelayAdapter::heartbeat_monitor() const {
  std::lock_guard lock(tasks_->monitor_mu);
  return tasks_->monitor;
}

std::uint64_t NativeRelayAdapter::cover_traffic_sent() const { return tasks_->cover_sent.load(); }

}  // namespace qor::transport::native
