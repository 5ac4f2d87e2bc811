#pragma once
// Records shared by the platform-bridge modules: bridge modes and states, the
// shadow provenance status and the approved connector.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "did/did.h"

namespace qor::protocol::bridge {

using did::DID;

enum class BridgeMode : std::uint8_t { Relay = 0, Puppet = 1, Api = 2, Cooperative = 3 };
enum class BridgeStatus : std::uint8_t { Active = 0, Suspended = 1, Revoked = 2 };
enum class ShadowProvenanceStatus : std::uint8_t { Shadow = 0, Claimed = 1 };

std::string_view to_name(BridgeMode v);
std::string_view to_name(BridgeStatus v);
std::string_view to_name(ShadowProvenanceStatus v);
std::optional<BridgeMode> bridge_mode_from_name(std::string_view name);
std::optional<BridgeStatus> bridge_status_from_name(std::string_view name);
std::optional<ShadowProvenanceStatus> shadow_status_from_name(std::string_view name);

// Shadows a bridge may hold when its registration named no limit of its own.
inline constexpr std::uint32_t DEFAULT_MAX_SHADOWS = 10'000;

struct BridgeConnector {
  std::string bridge_id;
  DID operator_did;
  std::string platform;
  BridgeMode mode = BridgeMode::Relay;
  BridgeStatus status = BridgeStatus::Active;
  std::string registration_context;
  std::uint64_t registered_at = 0;
  // The governance-configured shadow limit of the approved request, so that
  // shadow creation can enforce it.
  std::uint32_t max_shadows = DEFAULT_MAX_SHADOWS;

  bool operator==(const BridgeConnector&) const = default;
};

}  // namespace qor::protocol::bridge
