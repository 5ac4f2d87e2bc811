#pragma once
// Turns a relay endpoint into a connected adapter: the discovery cache, the
// QUIC decision (there is no QUIC transport; a positive decision falls
// through to WebSocket), the URL rule, and the connection with its profile.
// Every connection is bounded by the client's connect time-out.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "transport/client/adapter.h"
#include "transport/manager/manager.h"

namespace qor::transport {

struct RelayEndpoint {
  std::string url;
  relay::RelayUrlSource source = relay::RelayUrlSource::Explicit;
};

class TransportSelector {
 public:
  bool should_try_quic(const std::string& url, const std::optional<std::vector<std::string>>& transports) const;
  bool is_quic_suppressed(const std::string& url) const;
  void suppress_quic(const std::string& url);
  void clear_suppression(const std::string& url);
  RelayTransportDiscovery& discovery() { return discovery_; }

  // The adapter and, with a monitoring profile, its suppression signals.
  TransportResult<std::pair<std::unique_ptr<TransportAdapter>, std::shared_ptr<SuppressionChannel>>>
  select_and_connect_discovering_with_suppression(const RelayEndpoint& endpoint,
                                                  std::optional<TransportProfile> profile,
                                                  native::ClientOptions options = {});
  TransportResult<std::unique_ptr<TransportAdapter>> select_and_connect_with_bearer(
      std::optional<util::SecretBytes> bearer, const RelayEndpoint& endpoint, std::optional<TransportProfile> profile,
      native::ClientOptions options = {});

 private:
  mutable std::mutex mu_;
  std::set<std::string> quic_suppressed_;
  RelayTransportDiscovery discovery_;
};

}  // namespace qor::transport
