#include "protocol/bridge/registration.h"

#include <algorithm>

namespace qor::protocol::bridge::registration {

std::string BridgeRegistrationError::text() const {
  switch (kind) {
    case Kind::ContextMismatch:
      return "context mismatch: registry serves " + first + ", request targets " + second;
    case Kind::AlreadyRegistered: return "bridge already registered: " + first;
    case Kind::NotFound: return "bridge not found: " + first;
    case Kind::AlreadyRevoked: return "bridge already revoked: " + first;
    case Kind::NoPendingRequest: return "no pending registration request for bridge: " + first;
    case Kind::SelfApproval: return "approver cannot be the same as operator: " + first;
    case Kind::NotAuthorized:
      return "approver does not hold the right to approve bridges in context " + second + ": " + first;
  }
  return {};
}

tl::expected<BridgeRegistrationEvent, BridgeRegistrationError> register_bridge(BridgeRegistry& registry,
                                                                               BridgeRegistrationRequest request) {
  using K = BridgeRegistrationError::Kind;
  if (request.context_id != registry.context_id) {
    return tl::unexpected(BridgeRegistrationError{K::ContextMismatch, registry.context_id, request.context_id});
  }
  auto same_id = [&](const auto& r) { return r.bridge_id == request.bridge_id; };
  if (std::ranges::any_of(registry.connectors, same_id) || std::ranges::any_of(registry.pending_requests, same_id)) {
    return tl::unexpected(BridgeRegistrationError{K::AlreadyRegistered, request.bridge_id, {}});
  }
  BridgeRegistrationEvent event{request.bridge_id,    request.operator_did,
                                request.operator_did, registry.context_id,
                                {BridgeRegistrationAction::Kind::Requested, {}}, request.requested_at};
  registry.pending_requests.push_back(std::move(request));
  registry.events.push_back(event);
  return event;
}

tl::expected<std::pair<BridgeConnector, BridgeRegistrationEvent>, BridgeRegistrationError> approve_registration(
    BridgeRegistry& registry, std::string_view bridge_id, const DID& approver_did, std::uint64_t now,
    const ApprovalAuthority& authority) {
  using K = BridgeRegistrationError::Kind;
  auto& pending = registry.pending_requests;
  auto it = std::ranges::find_if(pending, [&](const auto& r) { return r.bridge_id == bridge_id; });
  if (it == pending.end()) {
    return tl::unexpected(BridgeRegistrationError{K::NoPendingRequest, std::string(bridge_id), {}});
  }
  if (approver_did == it->operator_did) {
    // The request stays pending, moved behind the others.
    std::rotate(it, it + 1, pending.end());
    return tl::unexpected(BridgeRegistrationError{K::SelfApproval, approver_did.as_str(), {}});
  }
  if (!authority.may_approve_bridges(approver_did, registry.context_id)) {
    return tl::unexpected(BridgeRegistrationError{K::NotAuthorized, approver_did.as_str(), registry.context_id});
  }
  BridgeRegistrationRequest request = std::move(*it);
  pending.erase(it);

  BridgeConnector connector{request.bridge_id, request.operator_did, request.platform,
                            request.mode,      BridgeStatus::Active, registry.context_id,
                            now,               request.max_shadows};
  BridgeRegistrationEvent event{request.bridge_id, request.operator_did, approver_did, registry.context_id,
                                {BridgeRegistrationAction::Kind::Approved, {}}, now};
  registry.connectors.push_back(connector);
  registry.events.push_back(event);
  return std::pair{std::move(connector), std::move(event)};
}

}  // namespace qor::protocol::bridge::registration
