#include "runtime/context/persistence/queries.h"

namespace qor::runtime::context::persistence {

bool has_established_outlet_interface(std::span<const protocol::context::outlets::interface::OutletInterface> interfaces,
                                      std::span<const RevokedOutletInterface> revoked, std::string_view source_context,
                                      std::string_view target_context, std::string_view outlet_id) {
  for (const auto& r : revoked)
    if (r.source_context == source_context && r.target_context == target_context && r.outlet_id == outlet_id)
      return false;
  for (const auto& i : interfaces)
    if (i.source_context == source_context && i.target_context == target_context && i.outlet_id == outlet_id &&
        i.approved_by_source && i.approved_by_target)
      return true;
  return false;
}

namespace {

using protocol::context::ContextError;

tl::expected<void, ContextError> require_admin(const protocol::context::roles::ContextRoleState& roles,
                                               std::string_view caller_did) {
  if (roles.member_has_capability(caller_did, protocol::context::roles::capability::ContextClose{})) return {};
  return tl::unexpected(ContextError::permission_denied("access key management requires admin capability"));
}

}  // namespace

tl::expected<void, ContextError> revoke_context_access_key(protocol::crypto::access_keys::AccessKeyStore& keys,
                                                           const protocol::context::roles::ContextRoleState& roles,
                                                           std::string_view context_id, std::string_view member_did,
                                                           std::string_view caller_did) {
  if (auto ok = require_admin(roles, caller_did); !ok) return ok;
  if (!keys.remove(context_id, member_did))
    return tl::unexpected(ContextError::member_not_found("no access key found for member: " + std::string(member_did)));
  return {};
}

tl::expected<void, ContextError> restore_context_access_key(
    protocol::crypto::access_keys::AccessKeyStore& keys, const protocol::context::roles::ContextRoleState& roles,
    const protocol::context::membership::MembershipState& membership, std::string_view context_id,
    std::string_view member_did, std::string_view caller_did) {
  if (auto ok = require_admin(roles, caller_did); !ok) return ok;
  if (!membership.contains(member_did))
    return tl::unexpected(ContextError::member_not_found("member not found: " + std::string(member_did)));
  keys.set(context_id, member_did, protocol::crypto::access_keys::generate_access_key(context_id, member_did));
  return {};
}

}  // namespace qor::runtime::context::persistence
