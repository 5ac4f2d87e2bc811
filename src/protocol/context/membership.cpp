#include "protocol/context/membership.h"

namespace qor::protocol::context::membership {

void MembershipState::add_member(std::string did, std::string role_name, std::vector<roles::UcanToken> tokens) {
  MemberInfo info{did, std::move(role_name), std::move(tokens), 0};
  members_.insert_or_assign(std::move(did), std::move(info));
}

bool MembershipState::remove_member(std::string_view did) {
  auto it = members_.find(std::string(did));
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

bool MembershipState::contains(std::string_view did) const { return members_.contains(std::string(did)); }

const MemberInfo* MembershipState::get(std::string_view did) const {
  auto it = members_.find(std::string(did));
  return it == members_.end() ? nullptr : &it->second;
}

MemberInfo* MembershipState::get_mut(std::string_view did) {
  auto it = members_.find(std::string(did));
  return it == members_.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> MembershipState::next_sequence_number(std::string_view did) {
  MemberInfo* m = get_mut(did);
  if (!m) return std::nullopt;
  return ++m->sequence_number;
}

void MembershipState::rollback_sequence_number(std::string_view did) {
  MemberInfo* m = get_mut(did);
  if (m && m->sequence_number > 0) --m->sequence_number;
}

}  // namespace qor::protocol::context::membership
