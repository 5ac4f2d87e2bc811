#include "ffi/common/server.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace qor::ffi::common::server {

namespace fs = std::filesystem;
using transport::native::BlobStorageBackend;

std::string ServerError::to_string() const {
  switch (kind_) {
    case Kind::Relay: return "relay error: " + detail_;
    case Kind::Node: return "node error: " + detail_;
    case Kind::Storage: return "storage error: " + detail_;
    case Kind::PassphraseRequired: return "passphrase required for persistent node identity";
    case Kind::Io: return "io error: " + detail_;
    case Kind::Platform: return "platform error: " + detail_;
  }
  return {};
}

std::string ServerError::user_message() const {
  switch (kind_) {
    case Kind::Relay: return "relay startup failed";
    case Kind::Node: return "node startup failed";
    case Kind::Storage: return "storage initialization failed";
    case Kind::PassphraseRequired: return "passphrase required for persistent node identity";
    case Kind::Io: return "I/O error during server operation";
    case Kind::Platform: return "platform error during server operation";
  }
  return {};
}

tl::expected<void, ServerError> validate_data_dir(const std::string& data_dir) {
  auto io = [](const char* m) { return tl::unexpected(ServerError(ServerError::Kind::Io, m)); };
  if (data_dir.empty()) return io("data directory path must not be empty");
  if (data_dir.size() > 4096) return io("data directory path exceeds 4096 bytes");
  if (data_dir.find('\0') != std::string::npos) return io("data directory path contains null bytes");
  for (const auto& part : fs::path(data_dir)) {
    if (part == "..") return io("data directory path must not contain '..' components");
  }
  return {};
}

transport::relay::RelayServerConfig standalone_relay_config() {
  transport::relay::RelayServerConfig c;
  c.purge_interval = std::chrono::seconds(10);
  c.bind_host = "127.0.0.1";
  c.bind_port = 0;
  c.max_blob_size = 262'144;
  c.max_subscriptions_per_connection = 100;
  c.max_connections_per_ip = 10;
  c.max_connections = 1'000;
  c.delivery_jitter_ms = 0;
  c.max_blob_ttl_secs = 604'800;
  c.max_query_limit = 1'000;
  c.publish_rate_per_sec = 100;
  c.subscribe_rate_per_min = 20;
  c.bridge_secret.reset();
  c.bridge_enabled = false;
  return c;
}

tl::expected<RunningRelay, ServerError> start_relay_with(BlobStorageBackend store,
                                                         transport::relay::RelayServerConfig config,
                                                         const Executors& ex) {
  auto shared = std::make_shared<BlobStorageBackend>(std::move(store));
  transport::native::RelayServer server(std::move(config), shared);
  auto started = server.start(ex.io, ex.blocking);
  if (!started) return tl::unexpected(ServerError(ServerError::Kind::Relay, started.error().to_string()));
  auto url = "ws://127.0.0.1:" + std::to_string(started->port) + "/qor/v1";
  return RunningRelay(std::move(url), started->host, started->port, started->handle);
}

tl::expected<RunningRelay, ServerError> start_relay_in_memory(const Executors& ex) {
  return start_relay_with(BlobStorageBackend::in_memory(), standalone_relay_config(), ex);
}

namespace {

// Creates `dir` and its missing parents, each new one with mode 0700.
tl::expected<void, ServerError> create_private_dirs(const fs::path& dir) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (built.empty() || part == "/" ) continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return tl::unexpected(ServerError(ServerError::Kind::Io, std::strerror(errno)));
    }
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return tl::unexpected(ServerError(ServerError::Kind::Io, "not a directory: " + dir.string()));
  }
  return {};
}

}  // namespace

tl::expected<RunningRelay, ServerError> start_relay_local(const std::string& data_dir, const Executors& ex) {
  if (auto v = validate_data_dir(data_dir); !v) return tl::unexpected(v.error());
  if (auto c = create_private_dirs(fs::path(data_dir)); !c) return tl::unexpected(c.error());
  auto store = BlobStorageBackend::embedded((fs::path(data_dir) / RELAY_BLOB_FILE).string());
  if (!store) return tl::unexpected(ServerError(ServerError::Kind::Storage, store.error().to_string()));
  return start_relay_with(std::move(*store), standalone_relay_config(), ex);
}

}  // namespace qor::ffi::common::server
