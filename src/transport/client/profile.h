#pragma once
// The kind of device the process runs on, and what it sets: the relay
// connection budget, relays per context, heartbeat watching and cover traffic.
// Read from QOR_TRANSPORT_PROFILE at every use.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qor::transport {

enum class TransportProfile { Server, Desktop, Mobile, Constrained };

enum class CoverTrafficMode { Standard, Reduced, Off };

struct ProfileSettings {
  std::uint64_t max_connections;
  std::size_t min_relays;
  std::optional<std::chrono::seconds> heartbeat_interval;  // none: no monitor
  double heartbeat_multiplier;
  CoverTrafficMode cover_traffic;
};

ProfileSettings settings(TransportProfile profile);
const char* to_string(TransportProfile profile);
// Exact match after ASCII lower-casing; no trimming.
std::optional<TransportProfile> parse_transport_profile(std::string_view text);
// QOR_TRANSPORT_PROFILE, else the platform inference (Desktop).
TransportProfile platform_default();

}  // namespace qor::transport
