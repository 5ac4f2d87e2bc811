#pragma once
// The capabilities a member may hold in a context.
//
// Each has three spellings: the colon spelling users write ("messages:read",
// "outlet:call:orders"), the UCAN spelling of a resource and an action that
// tokens and ceilings compare ("outlet_call:orders"), and the encoded form,
// the variant name, or for the three kinds that carry a text (an outlet id or
// a custom name) a one-entry map from the name to the text.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/roles/capability/ceiling_entry_error.h"
#include "record/record.h"

namespace qor::protocol::context::roles {

namespace capability {
#define QOR_UNIT_CAPABILITY(N) \
  struct N : record::Unit {}
QOR_UNIT_CAPABILITY(MessagesRead);
QOR_UNIT_CAPABILITY(MessagesWrite);
struct OutletQuery : record::Newtype<std::string, OutletQuery> {};  // outlet id
QOR_UNIT_CAPABILITY(OutletQueryAll);
struct OutletCall : record::Newtype<std::string, OutletCall> {};  // outlet id
QOR_UNIT_CAPABILITY(OutletCallAll);
QOR_UNIT_CAPABILITY(OutletRegister);
QOR_UNIT_CAPABILITY(MemberInvite);
QOR_UNIT_CAPABILITY(MemberRemove);
QOR_UNIT_CAPABILITY(RoleAssign);
QOR_UNIT_CAPABILITY(GovernancePropose);
QOR_UNIT_CAPABILITY(GovernanceVote);
QOR_UNIT_CAPABILITY(ContextClose);
QOR_UNIT_CAPABILITY(ChildContextCreate);
QOR_UNIT_CAPABILITY(OutletInterface);
QOR_UNIT_CAPABILITY(Bridging);
QOR_UNIT_CAPABILITY(MediaVoice);
QOR_UNIT_CAPABILITY(MediaVideo);
QOR_UNIT_CAPABILITY(MediaScreenShare);
QOR_UNIT_CAPABILITY(MemberBan);
QOR_UNIT_CAPABILITY(MetadataEdit);
struct Custom : record::Newtype<std::string, Custom> {};  // custom name, without "custom:"
#undef QOR_UNIT_CAPABILITY
}  // namespace capability

// Longest outlet id a parsed capability may carry, in bytes.
inline constexpr std::size_t MAX_OUTLET_ID_BYTES = 128;

// The index of an alternative is the variant index of the encoded form.
struct Capability
    : std::variant<capability::MessagesRead, capability::MessagesWrite, capability::OutletQuery,
                   capability::OutletQueryAll, capability::OutletCall, capability::OutletCallAll,
                   capability::OutletRegister, capability::MemberInvite, capability::MemberRemove,
                   capability::RoleAssign, capability::GovernancePropose, capability::GovernanceVote,
                   capability::ContextClose, capability::ChildContextCreate, capability::OutletInterface,
                   capability::Bridging, capability::MediaVoice, capability::MediaVideo,
                   capability::MediaScreenShare, capability::MemberBan, capability::MetadataEdit, capability::Custom> {
  using variant::variant;

  // Parses a capability name in its colon or UCAN spelling. Refuses the
  // deleted stems ("outlet:invoke:", "tool:register", ...) and outlet names
  // whose id is not 1 to 128 of [a-z0-9_-]; any other unknown name is a
  // Custom. No reason is given: each caller words its own refusal.
  static std::optional<Capability> parse(std::string_view name);

  // The colon spelling; a Custom gives its bare name.
  std::string name() const;
  // The text messages show: the colon spelling, a Custom as "custom:{name}".
  std::string to_string() const;
  // The UCAN resource and action (the outlet id is the action of the two
  // named-outlet kinds).
  std::pair<std::string, std::string> ucan_resource_action() const;
  // "{resource}:{action}".
  std::string ucan_capability_name() const;
  // Whether this capability may stand in a capability ceiling.
  tl::expected<void, CeilingEntryError> validate_as_ceiling_entry() const;

  // The outlet id or custom name carried, or null for the other kinds.
  const std::string* text() const;
};

inline std::ostream& operator<<(std::ostream& os, const Capability& c) { return os << c.to_string(); }

// Whether `id` is an outlet id a capability name may carry: 1 to 128 bytes of
// a-z, 0-9, "_" and "-".
bool parse_outlet_suffix(std::string_view id);

}  // namespace qor::protocol::context::roles

template <>
struct std::hash<qor::protocol::context::roles::Capability> {
  std::size_t operator()(const qor::protocol::context::roles::Capability& c) const noexcept {
    std::size_t h = c.index() * 0x9E3779B97F4A7C15ULL;
    if (const std::string* t = c.text()) h ^= std::hash<std::string>{}(*t) + 0x9E3779B9 + (h << 6) + (h >> 2);
    return h;
  }
};

namespace qor::protocol::context::roles {

// A set of capabilities; wherever one is encoded it is written in the order
// of the sorted-set codec, so equal sets encode identically.
using CapabilitySet = std::unordered_set<Capability>;

// Parses the capability names of a token-mint request in order. The first
// refused name ends the parse with the detail the minting service puts into
// its malformed-token error:
//   invalid capability name "tool:register" (fails parser)
tl::expected<std::vector<Capability>, std::string> parse_mint_capability_names(std::span<const std::string> names);

}  // namespace qor::protocol::context::roles

template <>
struct record::EnumNames<qor::protocol::context::roles::Capability> {
  static constexpr std::string_view name = "Capability";
  static constexpr std::array<std::string_view, 22> names{
      "MessagesRead",   "MessagesWrite",     "OutletQuery",    "OutletQueryAll",   "OutletCall",
      "OutletCallAll",  "OutletRegister",    "MemberInvite",   "MemberRemove",     "RoleAssign",
      "GovernancePropose", "GovernanceVote", "ContextClose",   "ChildContextCreate", "OutletInterface",
      "Bridging",       "MediaVoice",        "MediaVideo",     "MediaScreenShare", "MemberBan",
      "MetadataEdit",   "Custom"};
};
