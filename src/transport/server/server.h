#pragma once
// The relay: a plain-TCP WebSocket service that stores published blobs by
// routing id, fans them out to subscribers, answers queries, deletions and
// pings, rate-limits its clients and forwards bridge traffic.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include "transport/blob_store/blob_storage.h"
#include "transport/relay/config.h"

namespace qor::transport::native {

struct RelayError {
  enum class Kind { Bind, Accept };
  Kind kind;
  std::string text;
  std::string to_string() const { return (kind == Kind::Bind ? "bind failed: " : "accept failed: ") + text; }
};

std::string hex_encode_32(const std::array<std::uint8_t, 32>& bytes);

struct ServerState;

// Stops the accept loop and the background tasks of one started relay.
// Connections already admitted run until their peers leave.
class ShutdownHandle {
 public:
  ShutdownHandle() = default;
  explicit ShutdownHandle(std::shared_ptr<ServerState> state) : state_(std::move(state)) {}
  void shutdown();
  bool is_shutdown() const;

 private:
  std::shared_ptr<ServerState> state_;
};

struct StartedRelay {
  std::string host;
  std::uint16_t port;
  ShutdownHandle handle;
};

class RelayServer {
 public:
  // `clock` must read the same time as the store's (the system clock when none is given).
  RelayServer(relay::RelayServerConfig config, std::shared_ptr<BlobStorage> store,
              std::shared_ptr<relay::SubscriptionPersistence> persistence = nullptr, Clock clock = nullptr);

  // Binds and starts the accept loop and background tasks on `io`; blob-store and
  // persistence calls run on `blocking`. The server object may be dropped afterwards.
  tl::expected<StartedRelay, RelayError> start(const boost::asio::any_io_executor& io,
                                               const boost::asio::any_io_executor& blocking);

  // Shared components, for embedders and tests.
  std::shared_ptr<ServerState> state() const { return state_; }

 private:
  std::shared_ptr<ServerState> state_;
};

}  // namespace qor::transport::native
