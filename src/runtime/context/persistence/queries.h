#pragma once
// Read-only questions the context actor answers from its in-memory state.
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "protocol/context/context_error.h"
#include "protocol/context/membership.h"
#include "protocol/crypto/access_keys.h"
#include "protocol/outlets/interface.h"
#include "protocol/roles/state.h"
#include "protocol/context/broadcast_context.h"
#include "runtime/context/state/routing.h"

namespace qor::runtime::context::persistence {

// A revocation the context has recorded for one of its outlet interfaces.
struct RevokedOutletInterface {
  std::string source_context;
  std::string target_context;
  std::string outlet_id;
};

// True when an interface with exactly these ids is approved by both sides and
// has not been revoked.
bool has_established_outlet_interface(std::span<const protocol::context::outlets::interface::OutletInterface> interfaces,
                                      std::span<const RevokedOutletInterface> revoked, std::string_view source_context,
                                      std::string_view target_context, std::string_view outlet_id);

// The local member's routing pseudonym; a broadcast context has none:
// "QOR-CTX-2096: context '{id}' is not a pseudonymous context ...".
tl::expected<state::RoutingPseudonym, protocol::context::ContextError> local_pseudonym(
    std::string_view context_id, const state::ContextRouting& routing);

// The author's current content key. Not a broadcast context (`broadcast`
// null): "membership operation failed: not a broadcast context"; no such
// author: "member not found: author not found: {did}".
tl::expected<protocol::crypto::sender_keys::broadcast::BroadcastKey, protocol::context::ContextError>
get_broadcast_key_for_local_author(const protocol::context::broadcast::BroadcastContext* broadcast,
                                   std::string_view author_did);

// The access-key changes of the actor's access-key handlers. The caller must
// hold ContextClose ("permission denied: access key management requires admin
// capability"). Revoking a key that is not there fails with "member not
// found: no access key found for member: {did}"; restoring needs a current
// member and replaces any key with a fresh random one. Nothing is persisted
// here and a failure changes nothing.
tl::expected<void, protocol::context::ContextError> revoke_context_access_key(
    protocol::crypto::access_keys::AccessKeyStore& keys, const protocol::context::roles::ContextRoleState& roles,
    std::string_view context_id, std::string_view member_did, std::string_view caller_did);
tl::expected<void, protocol::context::ContextError> restore_context_access_key(
    protocol::crypto::access_keys::AccessKeyStore& keys, const protocol::context::roles::ContextRoleState& roles,
    const protocol::context::membership::MembershipState& membership, std::string_view context_id,
    std::string_view member_did, std::string_view caller_did);

}  // namespace qor::runtime::context::persistence
