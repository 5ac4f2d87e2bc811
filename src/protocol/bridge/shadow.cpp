#include "protocol/bridge/shadow.h"

#include <algorithm>

namespace qor::protocol::bridge {

std::string ShadowError::text() const {
  switch (kind) {
    case Kind::BridgeNotFound: return "bridge not found: " + first;
    case Kind::ShadowExists: return "shadow already exists: " + first;
    case Kind::ShadowNotFound: return "shadow not found: " + first;
    case Kind::DuplicateHandle: return "duplicate platform handle " + second + " on bridge " + first;
    case Kind::RequiresVerifiedIdentity:
      return "shadow " + first + " cannot exercise capability " + second + ": requires verified identity";
    case Kind::InvalidRoleUpgrade: return "invalid governance action for role upgrade: " + first;
    case Kind::CapacityExceeded: return "capacity exceeded: " + first;
    case Kind::IdentityCollision: return "shadow identity collision: " + first;
    case Kind::SenderKeyStorage: return "sender key storage failed for shadow " + first + ": " + second;
  }
  return {};
}

const ShadowIdentity* ShadowRegistry::find(std::string_view shadow_id) const {
  auto it = std::ranges::find_if(shadows, [&](const auto& s) { return s.shadow_id == shadow_id; });
  return it == shadows.end() ? nullptr : &*it;
}

tl::expected<std::pair<ShadowIdentity, ShadowCreationEvent>, ShadowError> create_shadow(
    ShadowRegistry& registry, crypto::sender_keys::SenderKeyStore& sender_keys, const ShadowCreationParams& params) {
  using K = ShadowError::Kind;
  if (std::ranges::find(params.existing_member_dids, params.shadow_id) != params.existing_member_dids.end()) {
    return tl::unexpected(ShadowError{
        K::IdentityCollision, "shadow ID " + params.shadow_id + " collides with existing context member DID", {}});
  }
  if (registry.find(params.shadow_id)) return tl::unexpected(ShadowError{K::ShadowExists, params.shadow_id, {}});
  if (std::ranges::any_of(registry.shadows, [&](const auto& s) {
        return s.bridge_id == params.bridge_id && s.platform_handle == params.platform_handle;
      })) {
    return tl::unexpected(ShadowError{K::DuplicateHandle, params.bridge_id, params.platform_handle});
  }
  if (registry.shadows.size() >= registry.max_total_shadows) {
    return tl::unexpected(ShadowError{
        K::CapacityExceeded, "total shadow limit (" + std::to_string(registry.max_total_shadows) + ") reached", {}});
  }
  auto per_bridge = registry.max_shadows_per_bridge;
  if (params.bridge_max_shadows) per_bridge = std::min(per_bridge, *params.bridge_max_shadows);
  auto of_bridge = static_cast<std::uint64_t>(
      std::ranges::count_if(registry.shadows, [&](const auto& s) { return s.bridge_id == params.bridge_id; }));
  if (of_bridge >= per_bridge) {
    return tl::unexpected(ShadowError{K::CapacityExceeded,
                                      "per-bridge shadow limit (" + std::to_string(per_bridge) +
                                          ") reached for bridge " + params.bridge_id,
                                      {}});
  }

  ShadowIdentity identity{params.shadow_id,        params.platform_handle, params.bridge_id,
                          std::string(SHADOW_ROLE), params.created_at,      ShadowProvenanceStatus::Shadow};
  ShadowCreationEvent event{params.shadow_id,        params.platform_handle, params.bridge_id,
                            std::string(SHADOW_ROLE), registry.context_id,    params.created_at,
                            params.bridge_mode};
  sender_keys.set_unchecked(registry.context_id, params.shadow_id, crypto::sender_keys::SenderKey::generate());
  registry.shadows.push_back(identity);
  registry.creation_events.push_back(event);
  return std::pair{std::move(identity), std::move(event)};
}

ShadowRegistryMap::Access ShadowRegistryMap::get_or_create(const std::string& context_id) {
  auto& shard = shards_[std::hash<std::string>{}(context_id) % SHARDS];
  std::unique_lock lock(shard.mutex);
  auto& slot = shard.registries[context_id];
  if (!slot) slot = std::make_unique<ShadowRegistry>(context_id);
  return Access(std::move(lock), slot.get());
}

}  // namespace qor::protocol::bridge
