#include "runtime/lifecycle/rights.h"

#include <algorithm>

namespace qor::runtime::lifecycle {

namespace roles = protocol::context::roles;

bool may_admit(const roles::ContextRoleState& table, std::string_view did) {
  if (!table.members.contains(did)) return false;
  if (did == table.creator_did) return true;
  return table.member_has_capability(did, roles::Capability{roles::capability::MemberInvite{}});
}

void MembershipRights::update(const std::array<std::uint8_t, 32>& id, const roles::ContextRoleState& table) {
  Rights r;
  const roles::Capability remove{roles::capability::MemberRemove{}};
  for (const auto& member : table.members) {
    if (may_admit(table, member)) r.may_add.insert(member);
    if (table.member_has_capability(member, remove)) r.may_remove.insert(member);
  }
  std::lock_guard lk(mu_);
  rights_.insert_or_assign(id, std::move(r));
}

void MembershipRights::forget(const std::array<std::uint8_t, 32>& id) {
  std::lock_guard lk(mu_);
  rights_.erase(id);
}

tl::expected<void, std::string> MembershipRights::authorise(const std::array<std::uint8_t, 32>& id,
                                                            const qor::mls::group::MembershipChange& change) const {
  std::lock_guard lk(mu_);
  auto it = rights_.find(id);
  if (it == rights_.end()) return tl::unexpected(std::string("no membership rights known for this context"));
  const auto& who = change.committer_did;
  if (!change.added_dids.empty() && !it->second.may_add.contains(who))
    return tl::unexpected(who + " may not add members (member:invite)");
  const bool only_self = std::all_of(change.removed_dids.begin(), change.removed_dids.end(),
                                     [&](const std::string& d) { return d == who; });
  if (!change.removed_dids.empty() && !only_self && !it->second.may_remove.contains(who))
    return tl::unexpected(who + " may not remove members (member:remove)");
  return {};
}

}  // namespace qor::runtime::lifecycle
