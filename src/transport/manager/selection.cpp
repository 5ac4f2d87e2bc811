#include "transport/manager/selection.h"

namespace qor::transport {

bool TransportSelector::is_quic_suppressed(const std::string& url) const {
  std::lock_guard lock(mu_);
  return quic_suppressed_.contains(url);
}

void TransportSelector::suppress_quic(const std::string& url) {
  std::lock_guard lock(mu_);
  quic_suppressed_.insert(url);
}

void TransportSelector::clear_suppression(const std::string& url) {
  std::lock_guard lock(mu_);
  quic_suppressed_.erase(url);
}

bool TransportSelector::should_try_quic(const std::string& url,
                                        const std::optional<std::vector<std::string>>& transports) const {
  if (!transports || transports->empty()) return false;
  for (const auto& name : *transports) {
    if (name.size() != 4) continue;
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower != "quic") continue;
    if (is_quic_suppressed(url)) return false;
    std::string u = url;
    for (char& c : u)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return u.starts_with("wss://") || u.starts_with("https://");
  }
  return false;
}

TransportResult<std::pair<std::unique_ptr<TransportAdapter>, std::shared_ptr<SuppressionChannel>>>
TransportSelector::select_and_connect_discovering_with_suppression(const RelayEndpoint& endpoint,
                                                                   std::optional<TransportProfile> profile,
                                                                   native::ClientOptions options) {
  auto known = discovery_.cached(endpoint.url);
  if (!known) {
    discovery_.store(endpoint.url, DiscoveredTransports{});
    clear_suppression(endpoint.url);
  }
  // A QUIC attempt would go here; there is no QUIC transport, so WebSocket follows.
  (void)should_try_quic(endpoint.url, known ? known->transports : std::nullopt);
  auto adapter = native::NativeRelayAdapter::connect_sourced(endpoint.url, endpoint.source, profile, options);
  if (!adapter) return tl::unexpected(adapter.error());
  auto rx = (*adapter)->take_suppression_rx();
  return std::make_pair(std::unique_ptr<TransportAdapter>(std::move(*adapter)), std::move(rx));
}

TransportResult<std::unique_ptr<TransportAdapter>> TransportSelector::select_and_connect_with_bearer(
    std::optional<util::SecretBytes> bearer, const RelayEndpoint& endpoint, std::optional<TransportProfile> profile,
    native::ClientOptions options) {
  auto adapter =
      native::NativeRelayAdapter::connect_sourced(endpoint.url, endpoint.source, profile, options, std::move(bearer));
  if (!adapter) return tl::unexpected(adapter.error());
  return std::unique_ptr<TransportAdapter>(std::move(*adapter));
}

}  // namespace qor::transport
