#pragma once
// What a context needs of the transport: sending a sealed blob to a routing
// id, publishing and deleting a context's marker, publishing a key package,
// and a connectivity flag. One provider per instance, shared by every actor.
//
// Three providers: not configured (the default; refuses every call), local
// (in process: with a hub, blobs reach the other endpoints of the hub that
// subscribed the routing id; without one, sends go nowhere and succeed), and
// the relay-backed one, which runs the blocking relay provider on the
// runtime's blocking pool so that no actor thread waits on the network.
#include "protocol/context/context_error.h"
#include "protocol/context/creation_error.h"

#include "bytes/bytes.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qor::transport {
class RelayTransportProvider;
}
namespace qor::runtime::executor {
class Runtime;
}

namespace qor::runtime::messaging {

using protocol::context::ContextError;
using ContextCreationError = protocol::context::builder::ContextCreationError;
using RoutingId = std::array<std::uint8_t, 32>;
template <class T>
using Result = tl::expected<T, ContextError>;

inline constexpr std::string_view NOT_CONFIGURED_SEND =
    "transport not configured \u2014 call transport_connect() to set up a relay before sending messages";
inline constexpr std::string_view NOT_CONFIGURED_PUBLISH =
    "transport not configured \u2014 call transport_connect() to set up a relay before publishing contexts";
inline constexpr std::string_view NOT_CONFIGURED_DELETE =
    "transport not configured \u2014 call transport_connect() to set up a relay before deleting published contexts";

// Payloads are borrowed for the duration of the call: await each call
// before the bytes go.
class ContextTransportProvider {
 public:
  virtual ~ContextTransportProvider() = default;
  virtual bool is_connected() const = 0;
  virtual boost::asio::awaitable<tl::expected<void, ContextCreationError>> publish_context(const RoutingId& id) = 0;
  virtual boost::asio::awaitable<tl::expected<void, ContextCreationError>> delete_published(const RoutingId& id) = 0;
  virtual boost::asio::awaitable<Result<void>> send_message(const RoutingId& routing_id, util::ByteView payload) = 0;
  // Default: "send_to_routing_id not supported".
  virtual boost::asio::awaitable<Result<void>> send_to_routing_id(const RoutingId& routing_id, util::ByteView payload,
                                                                  std::uint32_t ttl_secs);
  // Default: "publish_key_package not supported".
  virtual boost::asio::awaitable<Result<void>> publish_key_package(std::string_view identity,
                                                                   util::ByteView key_package);
};

class NotConfiguredTransportProvider final : public ContextTransportProvider {
 public:
  bool is_connected() const override { return false; }
  boost::asio::awaitable<tl::expected<void, ContextCreationError>> publish_context(const RoutingId&) override;
  boost::asio::awaitable<tl::expected<void, ContextCreationError>> delete_published(const RoutingId&) override;
  boost::asio::awaitable<Result<void>> send_message(const RoutingId&, util::ByteView) override;
};

// An in-process exchange: endpoints subscribe routing ids and collect what
// other endpoints send to them. A blob is never handed back to its sender.
class LocalHub {
 public:
  struct Received {
    RoutingId routing_id{};
    util::Bytes blob;
    std::uint64_t from = 0;  // the sending endpoint
  };
  // A new endpoint (numbers start at 1).
  std::uint64_t open_endpoint();
  void subscribe(std::uint64_t endpoint, const RoutingId& routing_id);
  void unsubscribe(std::uint64_t endpoint, const RoutingId& routing_id);
  // Queues a copy for every other endpoint subscribed to the routing id;
  // the number of endpoints reached.
  std::size_t send(std::uint64_t from, const RoutingId& routing_id, util::ByteView blob);
  // Everything queued for the endpoint, oldest first.
  std::vector<Received> take(std::uint64_t endpoint);
  std::size_t pending(std::uint64_t endpoint) const;

 private:
  mutable std::mutex mu_;
  std::uint64_t next_endpoint_ = 1;
  std::map<RoutingId, std::set<std::uint64_t>> subscribers_;
  std::map<std::uint64_t, std::deque<Received>> inboxes_;
};

class LocalTransportProvider final : public ContextTransportProvider {
 public:
  // No hub: every send succeeds and goes nowhere.
  LocalTransportProvider() = default;
  explicit LocalTransportProvider(std::shared_ptr<LocalHub> hub)
      : hub_(std::move(hub)), endpoint_(hub_->open_endpoint()) {}

  bool is_connected() const override { return true; }
  boost::asio::awaitable<tl::expected<void, ContextCreationError>> publish_context(const RoutingId&) override;
  boost::asio::awaitable<tl::expected<void, ContextCreationError>> delete_published(const RoutingId&) override;
  boost::asio::awaitable<Result<void>> send_message(const RoutingId& routing_id, util::ByteView payload) override;

  const std::shared_ptr<LocalHub>& hub() const { return hub_; }
  std::uint64_t endpoint() const { return endpoint_; }

 private:
  std::shared_ptr<LocalHub> hub_;
  std::uint64_t endpoint_ = 0;
};

// The relay provider behind the asynchronous interface. Its calls block on
// the relay, so each runs on the runtime's blocking pool.
class RelayContextTransportProvider final : public ContextTransportProvider {
 public:
  RelayContextTransportProvider(std::shared_ptr<transport::RelayTransportProvider> relay, executor::Runtime& runtime);

  bool is_connected() const override;
  boost::asio::awaitable<tl::expected<void, ContextCreationError>> publish_context(const RoutingId& id) override;
  boost::asio::awaitable<tl::expected<void, ContextCreationError>> delete_published(const RoutingId& id) override;
  boost::asio::awaitable<Result<void>> send_message(const RoutingId& routing_id, util::ByteView payload) override;
  boost::asio::awaitable<Result<void>> publish_key_package(std::string_view identity,
                                                           util::ByteView key_package) override;

 private:
  std::shared_ptr<transport::RelayTransportProvider> relay_;
  executor::Runtime* runtime_;
};

}  // namespace qor::runtime::messaging
