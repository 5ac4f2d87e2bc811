#include "transport/protocol/relay_url.h"

#include <string>

namespace qor::transport::relay {
namespace {
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

const char* to_string(RelayUrlSource source) {
  switch (source) {
    case RelayUrlSource::DhtResolved: return "DhtResolved";
    case RelayUrlSource::WellKnown: return "WellKnown";
    case RelayUrlSource::Explicit: return "Explicit";
    case RelayUrlSource::PeerDiscovered: return "PeerDiscovered";
  }
  return "Unknown";
}

tl::expected<void, TransportError> validate_relay_url(std::string_view url, RelayUrlSource source) {
  if (url.starts_with("wss://")) return {};
  if (!url.starts_with("ws://"))
    return tl::unexpected(TransportError::protocol("relay URL must use ws:// or wss:// scheme, got: " + std::string(url)));
  std::string_view rest = url.substr(5);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  auto at = authority.rfind('@');
  std::string_view host_part = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host;
  if (host_part.starts_with("[")) {
    host = host_part.substr(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = host_part.substr(0, host_part.find(':'));
  }
  bool loopback = host == "127.0.0.1" || host == "::1" || iequals(host, "localhost");
  if (loopback || source == RelayUrlSource::DhtResolved) return {};
  return tl::unexpected(TransportError::protocol(
      std::string("ws:// relay URL rejected: plaintext WebSocket is only permitted for loopback addresses or "
                  "DHT-resolved DID documents, but source is ") +
      to_string(source) + " and host is not loopback. Use wss:// or verify via DHT."));
}

}  // namespace qor::transport::relay
