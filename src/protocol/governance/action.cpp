#include "protocol/governance/action.h"

#include "jcs/jcs.h"

namespace qor::protocol::context::governance {

std::string_view GovernanceAction::variant_name() const { return GOVERNANCE_ACTION_NAMES[index()]; }

bool GovernanceAction::is_adverse_variant_name(std::string_view name) {
  return name == "RemoveMember" || name == "ResetMember" || name == "RevokeAccess" || name == "SuspendAccess" ||
         name == "SuspendCapability";
}

record::Result<GovernanceAction> action_from_json(std::string_view text) {
  jsonio::Reader r(text);
  GovernanceAction out;
  if (auto s = record::Codec<GovernanceAction>::read_json(r, out); !s) {
    // A payload variant named by a bare string is refused without a position:
    // the string itself was read cleanly, only its meaning is wrong.
    auto first = text.find_first_not_of(" \t\n\r");
    bool bare = first != std::string_view::npos && text[first] == '"';
    if (bare && s.error().message == "invalid type: unit variant, expected struct variant") return record::fail(s.error());
    return record::fail(r.with_position(s.error()));
  }
  if (auto s = r.finish(); !s) return record::fail(r.with_position(s.error()));
  return out;
}

record::Result<GovernanceAction> action_from_msgpack(util::ByteView bytes) {
  return record::from_msgpack<GovernanceAction>(bytes, record::ReadOptions{.allow_trailing = false});
}

tl::expected<util::Bytes, std::string> to_canonical_json(const GovernanceAction& action) {
  return jcs::to_vec(action);
}

}  // namespace qor::protocol::context::governance
