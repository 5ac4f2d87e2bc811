#include "transport/client/profile.h"

#include <cstdlib>
#include <limits>
#include <string>

#include "common/log.h"

namespace qor::transport {

ProfileSettings settings(TransportProfile profile) {
  using std::chrono::seconds;
  switch (profile) {
    case TransportProfile::Server:
      return {std::numeric_limits<std::uint64_t>::max(), 3, seconds(60), 4.0, CoverTrafficMode::Standard};
    case TransportProfile::Desktop: return {50, 3, seconds(60), 4.0, CoverTrafficMode::Standard};
    case TransportProfile::Mobile: return {10, 2, seconds(120), 2.0, CoverTrafficMode::Reduced};
    case TransportProfile::Constrained: return {2, 1, std::nullopt, 0.0, CoverTrafficMode::Off};
  }
  return {50, 3, seconds(60), 4.0, CoverTrafficMode::Standard};
}

const char* to_string(TransportProfile profile) {
  switch (profile) {
    case TransportProfile::Server: return "server";
    case TransportProfile::Desktop: return "desktop";
    case TransportProfile::Mobile: return "mobile";
    case TransportProfile::Constrained: return "constrained";
  }
  return "desktop";
}

std::optional<TransportProfile> parse_transport_profile(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "server") return TransportProfile::Server;
  if (lower == "desktop") return TransportProfile::Desktop;
  if (lower == "mobile") return TransportProfile::Mobile;
  if (lower == "constrained") return TransportProfile::Constrained;
  return std::nullopt;
}

TransportProfile platform_default() {
  const char* value = std::getenv("QOR_TRANSPORT_PROFILE");
  if (!value) return TransportProfile::Desktop;
  if (auto p = parse_transport_profile(value)) return *p;
  log::warn("qor_transport::profile", "unrecognized QOR_TRANSPORT_PROFILE value, falling back to platform inference",
            {{"value", std::string(value)}});
  return TransportProfile::Desktop;
}

}  // namespace qor::transport
