#include "protocol/outlets/interface.h"

#include "jcs/jcs.h"

namespace qor::protocol::context::outlets::interface {

namespace {

bool holds_role_assign(const roles::ContextRoleState& roles, std::string_view member) {
  return roles.member_has_capability(member, roles::capability::RoleAssign{});
}

OutletError admin_required(std::string_view member) {
  return OutletError::with_text(OutletError::Kind::AdminCapabilityRequired, std::string(member));
}

}  // namespace

PerCallerRateLimit default_per_caller_rate_limit(OutletKind kind) {
  PerCallerRateLimit limit;
  limit.max_calls_per_caller = kind == OutletKind::Query ? QUERY_CALLS_PER_CALLER : ACTION_CALLS_PER_CALLER;
  limit.window = PER_CALLER_WINDOW;
  limit.burst_allowance = RateLimit::DEFAULT_BURST_ALLOWANCE;
  limit.burst_window = RateLimit::DEFAULT_BURST_WINDOW;
  return limit;
}

tl::expected<OutletInterface, OutletError> expose_outlet(std::string_view source_context, std::string_view outlet_id,
                                                         std::string_view target_context,
                                                         const roles::ContextRoleState& roles,
                                                         std::string_view member_did,
                                                         const registry::OutletRegistry& registry,
                                                         std::optional<RateLimit> rate_limit,
                                                         std::optional<OutboundPolicy> outbound_policy) {
  if (!holds_role_assign(roles, member_did)) return tl::unexpected(admin_required(member_did));
  const auto* registration = registry.get(outlet_id);
  if (registration == nullptr) {
    return tl::unexpected(OutletError::with_text(OutletError::Kind::OutletNotFound, std::string(outlet_id)));
  }
  const OutletKind kind = registration->kind;
  OutletInterface out;
  out.source_context = std::string(source_context);
  out.target_context = std::string(target_context);
  out.outlet_id = std::string(outlet_id);
  out.rate_limit = std::move(rate_limit);
  out.per_caller_rate_limit = default_per_caller_rate_limit(kind);
  out.approved_by_source = true;
  out.approved_by_target = false;
  out.outbound_policy = outbound_policy ? std::move(*outbound_policy) : OutboundPolicy::defaults(kind);
  return out;
}

tl::expected<void, OutletError> accept_outlet_interface_with_kind(std::string_view accepting_context,
                                                                  OutletInterface& interface,
                                                                  const roles::ContextRoleState& roles,
                                                                  std::string_view member_did,
                                                                  std::optional<InboundPolicy> inbound_policy,
                                                                  std::optional<OutletKind> kind) {
  if (!holds_role_assign(roles, member_did)) return tl::unexpected(admin_required(member_did));
  if (accepting_context != interface.target_context) {
    return tl::unexpected(OutletError::with_text(OutletError::Kind::InterfaceContextMismatch,
                                                 interface.target_context, std::string(accepting_context)));
  }
  interface.approved_by_target = true;
  interface.inbound_policy = inbound_policy ? std::move(*inbound_policy) : InboundPolicy::defaults(kind);
  return {};
}

tl::expected<void, OutletError> accept_outlet_interface(std::string_view accepting_context, OutletInterface& interface,
                                                        const roles::ContextRoleState& roles,
                                                        std::string_view member_did,
                                                        std::optional<InboundPolicy> inbound_policy) {
  return accept_outlet_interface_with_kind(accepting_context, interface, roles, member_did, std::move(inbound_policy),
                                           std::nullopt);
}

InterfaceRevoked revoke_outlet_interface(const std::array<std::uint8_t, 32>& interface_id,
                                         std::string_view revoking_context, std::uint64_t revoked_at) {
  return InterfaceRevoked{interface_id, std::string(revoking_context), revoked_at};
}

tl::expected<util::Bytes, std::string> to_canonical_json(const OutletInterface& interface) {
  auto value = record::to_json_value(interface);
  if (!value) return tl::unexpected(value.error().message);
  return jcs::to_vec(*value);
}

std::string to_json_string(const InterfaceRevoked& revoked) {
  // Integers, a text and a byte array: nothing here can fail to encode.
  return record::to_json_string(revoked).value_or(std::string());
}

record::Result<OutletInterface> interface_from_json(std::string_view text) {
  return record::from_json<OutletInterface>(text);
}

record::Result<OutletInterface> interface_from_msgpack(util::ByteView bytes) {
  return record::from_msgpack<OutletInterface>(bytes);
}

}  // namespace qor::protocol::context::outlets::interface
