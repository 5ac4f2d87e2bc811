#pragma once
// Shadow identities: people who exist only on a bridged platform, posted into
// a context by the bridge under an identifier of their own, each with a
// random sender key. A shadow starts with the lowest standing.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/bridge/bridge.h"
#include "protocol/crypto/sender_keys.h"

namespace qor::protocol::bridge {

inline constexpr std::string_view SHADOW_ROLE = "observer";
inline constexpr std::uint64_t DEFAULT_MAX_SHADOWS_PER_BRIDGE = 10'000;
inline constexpr std::uint64_t DEFAULT_MAX_TOTAL_SHADOWS = 100'000;
inline constexpr std::string_view DEFAULT_SHADOW_CONTEXT = "ctx-shadow";

struct ShadowIdentity {
  std::string shadow_id;
  std::string platform_handle;
  std::string bridge_id;
  std::string attributed_role;
  std::uint64_t created_at = 0;
  ShadowProvenanceStatus provenance_status = ShadowProvenanceStatus::Shadow;
  bool operator==(const ShadowIdentity&) const = default;
};

struct ShadowCreationEvent {
  std::string shadow_id;
  std::string platform_handle;
  std::string bridge_id;
  std::string attributed_role;
  std::string context_id;
  std::uint64_t timestamp = 0;
  BridgeMode bridge_mode = BridgeMode::Relay;
  bool operator==(const ShadowCreationEvent&) const = default;
};

// Role upgrades of shadows through governance; recorded by callers outside
// this module.
struct ShadowRoleUpgradeEvent {
  std::string shadow_id;
  std::string from_role;
  std::string to_role;
  std::string context_id;
  std::uint64_t timestamp = 0;
  bool operator==(const ShadowRoleUpgradeEvent&) const = default;
};

struct ShadowRegistry {
  explicit ShadowRegistry(std::string context) : context_id(std::move(context)) {}
  std::string context_id;
  std::vector<ShadowIdentity> shadows;
  std::vector<ShadowCreationEvent> creation_events;
  std::vector<ShadowRoleUpgradeEvent> role_upgrade_events;
  std::uint64_t max_shadows_per_bridge = DEFAULT_MAX_SHADOWS_PER_BRIDGE;
  std::uint64_t max_total_shadows = DEFAULT_MAX_TOTAL_SHADOWS;
  // The context's sender keys, shadows' included.
  crypto::sender_keys::SenderKeyStore sender_keys;

  const ShadowIdentity* find(std::string_view shadow_id) const;
};

struct ShadowCreationParams {
  std::string shadow_id;
  std::string bridge_id;
  std::string platform_handle;
  std::vector<std::string> existing_member_dids;
  std::uint64_t created_at = 0;
  BridgeMode bridge_mode = BridgeMode::Relay;
  // The approved limit of the creating bridge's connector; the lower of it and
  // the registry's per-bridge limit applies.
  std::optional<std::uint64_t> bridge_max_shadows;
};

struct ShadowError {
  enum class Kind {
    BridgeNotFound,
    ShadowExists,
    ShadowNotFound,
    DuplicateHandle,
    RequiresVerifiedIdentity,
    InvalidRoleUpgrade,
    CapacityExceeded,
    IdentityCollision,
    SenderKeyStorage
  };
  Kind kind;
  std::string first;   // bridge id, shadow id or detail, by kind
  std::string second;  // platform handle, capability or detail
  std::string text() const;
  bool operator==(const ShadowError&) const = default;
};

// Checks everything before changing anything; draws a fresh sender key for
// the shadow and stores it under (registry context, shadow id).
tl::expected<std::pair<ShadowIdentity, ShadowCreationEvent>, ShadowError> create_shadow(
    ShadowRegistry& registry, crypto::sender_keys::SenderKeyStore& sender_keys, const ShadowCreationParams& params);

// The per-context shadow registries of one instance. get_or_create returns the
// registry together with the write lock of its shard, so that creation inside
// it is serialised with every other access to the same context.
class ShadowRegistryMap {
 public:
  class Access {
   public:
    ShadowRegistry& operator*() const { return *registry_; }
    ShadowRegistry* operator->() const { return registry_; }

   private:
    friend class ShadowRegistryMap;
    Access(std::unique_lock<std::shared_mutex> lock, ShadowRegistry* r) : lock_(std::move(lock)), registry_(r) {}
    std::unique_lock<std::shared_mutex> lock_;
    ShadowRegistry* registry_;
  };

  Access get_or_create(const std::string& context_id);

 private:
  static constexpr std::size_t SHARDS = 16;
  struct Shard {
    std::shared_mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<ShadowRegistry>> registries;
  };
  std::array<Shard, SHARDS> shards_;
};

}  // namespace qor::protocol::bridge
