#include "runtime/messaging/transport.h"

#include "runtime/executor/asio.h"
#include "transport/manager/provider.h"

namespace qor::runtime::messaging {

namespace asio = boost::asio;

asio::awaitable<Result<void>> ContextTransportProvider::send_to_routing_id(const RoutingId&, util::ByteView,
                                                                           std::uint32_t) {
  co_return tl::unexpected(ContextError::transport("send_to_routing_id not supported"));
}

asio::awaitable<Result<void>> ContextTransportProvider::publish_key_package(std::string_view, util::ByteView) {
  co_return tl::unexpected(ContextError::transport("publish_key_package not supported"));
}

// ---------------------------------------------------------------- not configured

asio::awaitable<tl::expected<void, ContextCreationError>> NotConfiguredTransportProvider::publish_context(
    const RoutingId&) {
  co_return tl::unexpected(ContextCreationError::transport(std::string(NOT_CONFIGURED_PUBLISH)));
}
asio::awaitable<tl::expected<void, ContextCreationError>> NotConfiguredTransportProvider::delete_published(
    const RoutingId&) {
  co_return tl::unexpected(ContextCreationError::transport(std::string(NOT_CONFIGURED_DELETE)));
}
asio::awaitable<Result<void>> NotConfiguredTransportProvider::send_message(const RoutingId&, util::ByteView) {
  co_return tl::unexpected(ContextError::transport(std::string(NOT_CONFIGURED_SEND)));
}

// ---------------------------------------------------------------- local

std::uint64_t LocalHub::open_endpoint() {
  std::lock_guard lk(mu_);
  auto id = next_endpoint_++;
  inboxes_[id];
  return id;
}

void LocalHub::subscribe(std::uint64_t endpoint, const RoutingId& routing_id) {
  std::lock_guard lk(mu_);
  subscribers_[routing_id].insert(endpoint);
}

void LocalHub::unsubscribe(std::uint64_t endpoint, const RoutingId& routing_id) {
  std::lock_guard lk(mu_);
  if (auto it = subscribers_.find(routing_id); it != subscribers_.end()) it->second.erase(endpoint);
}

std::size_t LocalHub::send(std::uint64_t from, const RoutingId& routing_id, util::ByteView blob) {
  std::lock_guard lk(mu_);
  auto it = subscribers_.find(routing_id);
  if (it == subscribers_.end()) return 0;
  std::size_t reached = 0;
  for (auto endpoint : it->second) {
    if (endpoint == from) continue;
    inboxes_[endpoint].push_back(Received{routing_id, util::Bytes(blob.begin(), blob.end()), from});
    ++reached;
  }
  return reached;
}

std::vector<LocalHub::Received> LocalHub::take(std::uint64_t endpoint) {
  std::lock_guard lk(mu_);
  auto& q = inboxes_[endpoint];
  std::vector<Received> out(std::make_move_iterator(q.begin()), std::make_move_iterator(q.end()));
  q.clear();
  return out;
}

std::size_t LocalHub::pending(std::uint64_t endpoint) const {
  std::lock_guard lk(mu_);
  auto it = inboxes_.find(endpoint);
  return it == inboxes_.end() ? 0 : it->second.size();
}

asio::awaitable<tl::expected<void, ContextCreationError>> LocalTransportProvider::publish_context(const RoutingId&) {
  co_return tl::expected<void, ContextCreationError>{};
}
asio::awaitable<tl::expected<void, ContextCreationError>> LocalTransportProvider::delete_published(const RoutingId&) {
  co_return tl::expected<void, ContextCreationError>{};
}
asio::awaitable<Result<void>> LocalTransportProvider::send_message(const RoutingId& routing_id,
                                                                   util::ByteView payload) {
  if (hub_) hub_->send(endpoint_, routing_id, payload);
  co_return Result<void>{};
}

// ---------------------------------------------------------------- relay

RelayContextTransportProvider::RelayContextTransportProvider(std::shared_ptr<transport::RelayTransportProvider> relay,
                                                             executor::Runtime& runtime)
    : relay_(std::move(relay)), runtime_(&runtime) {}

bool RelayContextTransportProvider::is_connected() const { return relay_->is_connected(); }

asio::awaitable<tl::expected<void, ContextCreationError>> RelayContextTransportProvider::publish_context(
    const RoutingId& id) {
  auto relay = relay_;
  auto call = [relay, id] { return relay->publish_context(id); };
  auto aw = executor::run_blocking(*runtime_, std::move(call));
  co_return co_await std::move(aw);
}

asio::awaitable<tl::expected<void, ContextCreationError>> RelayContextTransportProvider::delete_published(
    const RoutingId& id) {
  auto relay = relay_;
  auto call = [relay, id] { return relay->delete_published(id); };
  auto aw = executor::run_blocking(*runtime_, std::move(call));
  co_return co_await std::move(aw);
}

asio::awaitable<Result<void>> RelayContextTransportProvider::send_message(const RoutingId& routing_id,
                                                                          util::ByteView payload) {
  auto relay = relay_;
  // The call owns its copy: the pool thread may outlive a cancelled caller.
  auto call = [relay, routing_id, bytes = util::Bytes(payload.begin(), payload.end())] {
    return relay->send_message(routing_id, bytes);
  };
  auto aw = executor::run_blocking(*runtime_, std::move(call));
  co_return co_await std::move(aw);
}

asio::awaitable<Result<void>> RelayContextTransportProvider::publish_key_package(std::string_view identity,
                                                                                 util::ByteView key_package) {
  auto relay = relay_;
  auto call = [relay, id = util::Bytes(identity.begin(), identity.end()),
               kp = util::Bytes(key_package.begin(), key_package.end())] {
    return relay->publish_key_package(id, kp);
  };
  auto aw = executor::run_blocking(*runtime_, std::move(call));
  co_return co_await std::move(aw);
}

}  // namespace qor::runtime::messaging
