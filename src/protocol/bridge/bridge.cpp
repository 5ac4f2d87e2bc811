#include "protocol/bridge/bridge.h"

#include <array>

namespace qor::protocol::bridge {
namespace {

constexpr std::array<std::string_view, 4> MODE_NAMES = {"Relay", "Puppet", "Api", "Cooperative"};
constexpr std::array<std::string_view, 3> STATUS_NAMES = {"Active", "Suspended", "Revoked"};
constexpr std::array<std::string_view, 2> SHADOW_NAMES = {"Shadow", "Claimed"};

template <class E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_name(BridgeMode v) { return MODE_NAMES[static_cast<std::size_t>(v)]; }
std::string_view to_name(BridgeStatus v) { return STATUS_NAMES[static_cast<std::size_t>(v)]; }
std::string_view to_name(ShadowProvenanceStatus v) { return SHADOW_NAMES[static_cast<std::size_t>(v)]; }

std::optional<BridgeMode> bridge_mode_from_name(std::string_view name) {
  return from_name<BridgeMode>(MODE_NAMES, name);
}
std::optional<BridgeStatus> bridge_status_from_name(std::string_view name) {
  return from_name<BridgeStatus>(STATUS_NAMES, name);
}
std::optional<ShadowProvenanceStatus> shadow_status_from_name(std::string_view name) {
  return from_name<ShadowProvenanceStatus>(SHADOW_NAMES, name);
}

}  // namespace qor::protocol::bridge
