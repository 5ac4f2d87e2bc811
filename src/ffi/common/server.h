#pragma once
// Starting a stand-alone relay on the loopback interface, its blobs in memory
// or in the embedded blob database of a data directory, and the one error of
// the launchers with its short message for binding users (no paths or
// operating-system texts).
#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include "transport/blob_store/backend.h"
#include "transport/relay/config.h"
#include "transport/server/server.h"

namespace qor::ffi::common::server {

// The blob database file of a data directory.
inline constexpr const char* RELAY_BLOB_FILE = "relay_blobs.mdb";

class ServerError {
 public:
  enum class Kind { Relay, Node, Storage, PassphraseRequired, Io, Platform };
  ServerError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  // The full text with its cause, for logs.
  std::string to_string() const;
  // A fixed text per kind.
  std::string user_message() const;

 private:
  Kind kind_;
  std::string detail_;
};

// The checks of a data-directory path (empty, over 4096 bytes, NUL, "..").
tl::expected<void, ServerError> validate_data_dir(const std::string& data_dir);

// The configuration every stand-alone relay runs with.
transport::relay::RelayServerConfig standalone_relay_config();

class RunningRelay {
 public:
  RunningRelay(std::string url, std::string host, std::uint16_t port, transport::native::ShutdownHandle handle)
      : url_(std::move(url)), host_(std::move(host)), port_(port), handle_(std::move(handle)) {}
  // "ws://127.0.0.1:{port}/qor/v1"
  const std::string& relay_url() const { return url_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  bool is_shutdown() const { return handle_.is_shutdown(); }
  // Stops accepting; connections already open run until their peers leave.
  void shutdown() { handle_.shutdown(); }

 private:
  std::string url_;
  std::string host_;
  std::uint16_t port_;
  transport::native::ShutdownHandle handle_;
};

struct Executors {
  boost::asio::any_io_executor io;
  boost::asio::any_io_executor blocking;
};

tl::expected<RunningRelay, ServerError> start_relay_with(transport::native::BlobStorageBackend store,
                                                         transport::relay::RelayServerConfig config,
                                                         const Executors& ex);
tl::expected<RunningRelay, ServerError> start_relay_in_memory(const Executors& ex);
// Creates the directory (0700 for what it creates) and opens its blob file.
tl::expected<RunningRelay, ServerError> start_relay_local(const std::string& data_dir, const Executors& ex);

}  // namespace qor::ffi::common::server
