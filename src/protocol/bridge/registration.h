#pragma once
// A context's bridge registry: operators request, an approver who holds the
// right to approve (and is not the operator) approves, and approval creates
// the bridge's connector. Every step is recorded in an append-only trail.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/bridge/bridge.h"

namespace qor::protocol::bridge::registration {

struct BridgeRegistrationMetadata {
  std::string display_name;
  std::string description;
  std::string operator_contact;
  bool operator==(const BridgeRegistrationMetadata&) const = default;
};

struct BridgeRegistrationRequest {
  std::string bridge_id;
  DID operator_did;
  std::string platform;
  std::string context_id;
  BridgeMode mode = BridgeMode::Relay;
  BridgeRegistrationMetadata metadata;
  std::optional<std::string> webhook_url;
  std::optional<std::array<std::uint8_t, 32>> platform_key;
  std::uint32_t max_shadows = DEFAULT_MAX_SHADOWS;
  std::uint64_t requested_at = 0;
  bool operator==(const BridgeRegistrationRequest&) const = default;
};

struct BridgeRegistrationAction {
  enum class Kind { Requested, Approved, Rejected, Revoked };
  Kind kind;
  std::string reason;  // Rejected only
  bool operator==(const BridgeRegistrationAction&) const = default;
};

struct BridgeRegistrationEvent {
  std::string bridge_id;
  DID operator_did;
  DID actor_did;
  std::string context_id;
  BridgeRegistrationAction action;
  std::uint64_t timestamp = 0;
  bool operator==(const BridgeRegistrationEvent&) const = default;
};

struct BridgeRegistry {
  explicit BridgeRegistry(std::string context) : context_id(std::move(context)) {}
  std::string context_id;
  std::vector<BridgeConnector> connectors;
  std::vector<BridgeRegistrationRequest> pending_requests;
  std::vector<BridgeRegistrationEvent> events;
};

struct BridgeRegistrationError {
  enum class Kind {
    ContextMismatch,
    AlreadyRegistered,
    NotFound,
    AlreadyRevoked,
    NoPendingRequest,
    SelfApproval,
    NotAuthorized,
  };
  Kind kind;
  std::string first;   // bridge id, approver DID or the registry's context id
  std::string second;  // the request's context id (ContextMismatch), the context (NotAuthorized)
  std::string text() const;
  bool operator==(const BridgeRegistrationError&) const = default;
};

// Who may approve bridge registrations in a context: governance decides, the
// registry only asks.
class ApprovalAuthority {
 public:
  virtual ~ApprovalAuthority() = default;
  virtual bool may_approve_bridges(const DID& approver, std::string_view context_id) const = 0;
};

// A fixed set of DIDs holding the approval right.
class ApproverSet final : public ApprovalAuthority {
 public:
  explicit ApproverSet(std::set<std::string> dids) : dids_(std::move(dids)) {}
  bool may_approve_bridges(const DID& approver, std::string_view) const override {
    return dids_.contains(approver.as_str());
  }

 private:
  std::set<std::string> dids_;
};

tl::expected<BridgeRegistrationEvent, BridgeRegistrationError> register_bridge(BridgeRegistry& registry,
                                                                               BridgeRegistrationRequest request);

tl::expected<std::pair<BridgeConnector, BridgeRegistrationEvent>, BridgeRegistrationError> approve_registration(
    BridgeRegistry& registry, std::string_view bridge_id, const DID& approver_did, std::uint64_t now,
    const ApprovalAuthority& authority);

}  // namespace qor::protocol::bridge::registration
