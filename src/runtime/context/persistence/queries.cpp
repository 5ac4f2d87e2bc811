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

tl::expected<state::RoutingPseudonym, ContextError> local_pseudonym(std::string_view context_id,
                                                                   const state::ContextRouting& routing) {
  if (const auto* p = std::get_if<state::routing::Pseudonymous>(&routing)) return p->local_pseudonym;
  return tl::unexpected(ContextError::not_pseudonymous(std::string(context_id)));
}

tl::expected<protocol::crypto::sender_keys::broadcast::BroadcastKey, ContextError> get_broadcast_key_for_local_author(
    const protocol::context::broadcast::BroadcastContext* broadcast, std::string_view author_did) {
  if (!broadcast) return tl::unexpected(ContextError::membership("not a broadcast context"));
  const auto* author = broadcast->get_author(author_did);
  if (!author) return tl::unexpected(ContextError::member_not_found("author not found: " + std::string(author_did)));
  return protocol::crypto::sender_keys::broadcast::BroadcastKey(author->broadcast_key.bytes(), author->epoch,
                                                                author->author_did);
}

}  // namespace qor::runtime::context::persistence
