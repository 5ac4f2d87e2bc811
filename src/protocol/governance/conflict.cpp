#include "protocol/governance/conflict.h"

#include <optional>

namespace qor::protocol::context::governance {

namespace {

enum class MemberKind { Remove, ChangeRole, Access, Reset };

struct MemberTarget {
  MemberKind kind;
  const did::DID* did;
};

std::optional<MemberTarget> member_target(const GovernanceAction& a) {
  using K = MemberKind;
  if (auto* p = std::get_if<action::RemoveMember>(&a)) return MemberTarget{K::Remove, &p->did};
  if (auto* p = std::get_if<action::ChangeRole>(&a)) return MemberTarget{K::ChangeRole, &p->did};
  if (auto* p = std::get_if<action::SuspendCapability>(&a)) return MemberTarget{K::Access, &p->did};
  if (auto* p = std::get_if<action::SuspendAccess>(&a)) return MemberTarget{K::Access, &p->did};
  if (auto* p = std::get_if<action::RevokeAccess>(&a)) return MemberTarget{K::Access, &p->did};
  if (auto* p = std::get_if<action::RestoreAccess>(&a)) return MemberTarget{K::Access, &p->did};
  if (auto* p = std::get_if<action::ResetMember>(&a)) return MemberTarget{K::Reset, &p->did};
  return std::nullopt;
}

bool member_actions_conflict(const GovernanceAction& a, const did::DID& a_proposer, const MemberTarget& ta,
                             const GovernanceAction& b, const did::DID& b_proposer, const MemberTarget& tb) {
  using K = MemberKind;
  if (ta.kind == K::Remove && tb.kind == K::Remove) {
    // Each removing the other's proposer: carrying out either voids the other.
    if (*ta.did == b_proposer && *tb.did == a_proposer) return true;
  }
  if (*ta.did != *tb.did) return false;
  // A role change leaves suspensions, revocations and restorations standing.
  if ((ta.kind == K::ChangeRole && tb.kind == K::Access) || (ta.kind == K::Access && tb.kind == K::ChangeRole)) {
    return false;
  }
  if (ta.kind == K::ChangeRole && tb.kind == K::ChangeRole) {
    return std::get<action::ChangeRole>(a).new_role != std::get<action::ChangeRole>(b).new_role;
  }
  return true;
}

}  // namespace

bool actions_conflict(const GovernanceAction& first, const did::DID& first_proposer, const GovernanceAction& second,
                      const did::DID& second_proposer) {
  auto ta = member_target(first);
  auto tb = member_target(second);
  if (ta && tb) return member_actions_conflict(first, first_proposer, *ta, second, second_proposer, *tb);
  if (ta || tb) return false;

  if (auto* add = std::get_if<action::AddSigner>(&first)) {
    auto* remove = std::get_if<action::RemoveSigner>(&second);
    return remove != nullptr && add->did == remove->did;
  }
  if (auto* remove = std::get_if<action::RemoveSigner>(&first)) {
    auto* add = std::get_if<action::AddSigner>(&second);
    return add != nullptr && add->did == remove->did;
  }
  // Standing settings replaced as a whole: two pending replacements contradict.
  if (first.index() != second.index()) return false;
  return std::holds_alternative<action::ModifyCeiling>(first) ||
         std::holds_alternative<action::ModifyPruningPolicy>(first) ||
         std::holds_alternative<action::ModifyThreshold>(first) ||
         std::holds_alternative<action::RotateContentKeys>(first) ||
         std::holds_alternative<action::ReconfigureGovernance>(first);
}

}  // namespace qor::protocol::context::governance
