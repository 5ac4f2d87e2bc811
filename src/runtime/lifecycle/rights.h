#pragma once
// Who may change the membership of each context, as its role table says:
// the MLS provider asks before it merges another member's commit that adds
// or removes leaves. Kept current by the lifecycle roads (creation, join,
// restore, every admission and removal). A context it knows nothing of
// admits no change; a member may always take its own leaf out.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "protocol/roles/state.h"
#include "runtime/crypto/mls/provider.h"

namespace qor::runtime::lifecycle {

// Whether `did` may admit new members: it holds member:invite, or it is the
// context's creator (a context that admits members only by invitation must
// let its creator invite, whatever its ceiling lists).
bool may_admit(const protocol::context::roles::ContextRoleState& table, std::string_view did);

class MembershipRights final : public crypto::mls::provider::MembershipAuthoriser {
 public:
  void update(const std::array<std::uint8_t, 32>& id, const protocol::context::roles::ContextRoleState& roles);
  void forget(const std::array<std::uint8_t, 32>& id);

  tl::expected<void, std::string> authorise(const std::array<std::uint8_t, 32>& id,
                                            const qor::mls::group::MembershipChange& change) const override;

 private:
  struct Rights {
    std::set<std::string, std::less<>> may_add;
    std::set<std::string, std::less<>> may_remove;
  };
  mutable std::mutex mu_;
  std::map<std::array<std::uint8_t, 32>, Rights> rights_;
};

}  // namespace qor::runtime::lifecycle
