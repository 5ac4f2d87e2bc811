#include "protocol/ucan/revoke.h"

#include <nlohmann/json.hpp>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::protocol::crypto::ucan::revoke {

std::string compute_revocation_cid(std::string_view token_text) {
  return util::hex_encode(
      primitives::sha256(util::as_bytes(token_text)));
}

void RevocationList::mark_pending(std::string_view revocation_id) {
  auto [it, inserted] = entries_.try_emplace(std::string(revocation_id), RevocationEntryState::Pending);
  (void)inserted;  // an existing entry is pending already or confirmed, which it stays
  (void)it;
}

void RevocationList::confirm_revocation(std::string_view revocation_id) {
  auto it = entries_.find(std::string(revocation_id));
  if (it != entries_.end() && it->second == RevocationEntryState::Pending) it->second = RevocationEntryState::Confirmed;
}

void RevocationList::rollback_revocation(std::string_view revocation_id) {
  auto it = entries_.find(std::string(revocation_id));
  if (it != entries_.end() && it->second == RevocationEntryState::Pending) entries_.erase(it);
}

tl::expected<std::string, UcanError> token_revoked_payload(std::string_view context_id, std::string_view revocation_id,
                                                           std::string_view revoker_did) {
  try {
    nlohmann::ordered_json j;
    j["context_id"] = std::string(context_id);
    j["revoker_did"] = std::string(revoker_did);
    j["token_cid"] = std::string(revocation_id);
    return j.dump();
  } catch (const std::exception& e) {
    return tl::unexpected(UcanError::of(UcanError::Kind::RevocationFailed,
                                        std::string("TokenRevoked payload serialization failed: ") + e.what()));
  }
}

tl::expected<std::string, UcanError> revoke_ucan(RevocationList& list, std::string_view token_text,
                                                 std::string_view revoker_did, RevocationAuthorizer& authorizer,
                                                 RevocationDistributor& distributor, RevocationEventLogger& logger) {
  std::string id = compute_revocation_cid(token_text);
  if (auto r = authorizer.authorize_revocation(id, revoker_did); !r) return tl::unexpected(r.error());
  list.mark_pending(id);
  if (auto r = distributor.distribute_revocation(list.context_id(), id); !r) {
    list.rollback_revocation(id);
    return tl::unexpected(r.error());
  }
  list.confirm_revocation(id);
  if (auto r = logger.log_token_revoked(list.context_id(), id, revoker_did); !r) return tl::unexpected(r.error());
  return id;
}

}  // namespace qor::protocol::crypto::ucan::revoke
