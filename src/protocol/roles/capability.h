#pragma once
// The capabilities a member may hold in a context, in their encoded form: the
// variant name, or for the three that carry a text (an outlet id or a custom
// name) a one-entry map from the name to the text.
#include <array>
#include <string>
#include <string_view>
#include <variant>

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
};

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
