#include "protocol/roles/ceiling.h"

#include <array>

#include "protocol/roles/capability/text.h"

namespace qor::protocol::context::roles {

namespace {

namespace c = capability;

constexpr std::string_view R2 = "contains a control character (U+0000\u2013U+001F / U+007F\u2013U+009F)";
constexpr std::string_view R3 = "contains whitespace";
constexpr std::string_view R4 = "contains an HTML-special character (< > & \" ')";
constexpr std::string_view R6 = "outlet_id must be a non-empty [a-z0-9_-] token (no '*', no ':', no whitespace)";
constexpr std::string_view R7 =
    "single-token custom (no colon); a custom capability must be resource:action and is never silently widened to "
    "a wildcard";
constexpr std::string_view R8 = "more than one colon; a custom ceiling entry has exactly one colon";
constexpr std::string_view R9 = "resource must be a non-empty kebab-case [a-z0-9-] token (no '*', no whitespace)";
constexpr std::string_view R10 = "action must be a non-empty kebab-case [a-z0-9-] token or the single literal '*'";
constexpr std::string_view R11 =
    "custom resource wildcard shadows a built-in capability family (no built-in-resource wildcard "
    "shadow)";
constexpr std::string_view R12 =
    "custom ceiling entry names a built-in capability (it resolves to a built-in variant in its colon or "
    "canonical UCAN spelling), or names a deleted/invalid stem the parser rejects; a custom must not masquerade "
    "as a privileged built-in (no privileged-built-in collision)";

constexpr std::array<std::string_view, 19> FIXED_COLON_FORMS{
    "messages:read",   "messages:write",     "outlet:query:*",  "outlet:call:*",
    "outlet:register", "member:invite",      "member:remove",   "role:assign",
    "governance:propose", "governance:vote", "context:close",   "context:child:create",
    "outlet:interface", "bridging",          "media:voice",     "media:video",
    "media:screen_share", "member:ban",      "metadata:edit"};

constexpr std::array<std::string_view, 12> BUILTIN_RESOURCES{
    "messages", "outlet_query", "outlet_call", "outlet",        "member",   "role",
    "governance", "context",    "context_child", "bridging",    "media",    "metadata"};

bool is_white_space(char32_t ch) {
  return ch == 0x20 || ch == 0xA0 || ch == 0x1680 || (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 ||
         ch == 0x2029 || ch == 0x202F || ch == 0x205F || ch == 0x3000 || (ch >= 0x09 && ch <= 0x0D) || ch == 0x85;
}

bool kebab(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
  }
  return true;
}

bool outlet_id_chars(std::string_view id) {
  if (id.empty()) return false;
  for (char ch : id) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-')) return false;
  }
  return true;
}

tl::unexpected<CeilingEntryError> refuse(std::string_view entry, std::string_view reason) {
  return tl::unexpected(CeilingEntryError::invalid(entry, reason));
}

}  // namespace

tl::expected<void, CeilingEntryError> validate_ceiling_entry_charset(std::string_view entry) {
  if (entry.size() > MAX_CEILING_ENTRY_BYTES) {
    return refuse(entry, "exceeds maximum length of " + std::to_string(MAX_CEILING_ENTRY_BYTES) + " bytes (got " +
                             std::to_string(entry.size()) + " bytes)");
  }
  for (std::size_t i = 0; i < entry.size();) {
    text::Char ch = text::char_at(entry, i);
    i += ch.bytes.size();
    if (ch.code <= 0x1F || (ch.code >= 0x7F && ch.code <= 0x9F)) return refuse(entry, R2);
    if (is_white_space(ch.code)) return refuse(entry, R3);
    if (ch.code == '<' || ch.code == '>' || ch.code == '&' || ch.code == '"' || ch.code == '\'') {
      return refuse(entry, R4);
    }
  }
  return {};
}

tl::expected<void, CeilingEntryError> validate_custom_ceiling_entry(std::string_view entry) {
  auto colon = entry.find(':');
  if (colon == std::string_view::npos) return refuse(entry, R7);
  std::string_view resource = entry.substr(0, colon);
  std::string_view action = entry.substr(colon + 1);
  if (action.find(':') != std::string_view::npos) return refuse(entry, R8);
  if (!kebab(resource)) return refuse(entry, R9);
  if (action == "*") {
    for (auto builtin : BUILTIN_RESOURCES) {
      if (resource == builtin) return refuse(entry, R11);
    }
    return {};
  }
  if (kebab(action)) return {};
  return refuse(entry, R10);
}

tl::expected<void, CeilingEntryError> validate_ceiling_entry(std::string_view entry) {
  if (auto s = validate_ceiling_entry_charset(entry); !s) return s;
  for (auto fixed : FIXED_COLON_FORMS) {
    if (entry == fixed) return {};
  }
  std::optional<std::string_view> outlet_id;
  if (entry.substr(0, 13) == "outlet:query:") {
    outlet_id = entry.substr(13);
  } else if (entry.substr(0, 12) == "outlet:call:") {
    outlet_id = entry.substr(12);
  }
  if (outlet_id) {
    if (outlet_id->size() > MAX_OUTLET_ID_BYTES) {
      return refuse(entry, "outlet_id exceeds maximum length of " + std::to_string(MAX_OUTLET_ID_BYTES) + " bytes");
    }
    if (!outlet_id_chars(*outlet_id)) return refuse(entry, R6);
    return {};
  }
  return validate_custom_ceiling_entry(entry);
}

tl::expected<void, CeilingEntryError> Capability::validate_as_ceiling_entry() const {
  switch (index()) {
    case 2:
    case 4: return validate_ceiling_entry(name());
    case 21: {
      const std::string& n = *text();
      auto again = Capability::parse(n);
      if (!again || again->index() != 21) return refuse(n, R12);
      return validate_ceiling_entry(n);
    }
    default: return {};
  }
}

CapabilityCeiling CapabilityCeiling::make(std::span<const Capability> caps) {
  CapabilityCeiling out;
  out.capabilities.insert(caps.begin(), caps.end());
  return out;
}

CapabilityCeiling CapabilityCeiling::make(std::initializer_list<Capability> caps) {
  return make(std::span<const Capability>(caps.begin(), caps.size()));
}

tl::expected<CapabilityCeiling, CeilingEntryError> CapabilityCeiling::try_from(CapabilitySet raw) {
  CapabilityCeiling out{std::move(raw)};
  if (auto s = out.validate_entries(); !s) return tl::unexpected(std::move(s.error()));
  return out;
}

tl::expected<void, CeilingEntryError> CapabilityCeiling::validate_entries() const {
  for (const auto& cap : capabilities) {
    if (auto s = cap.validate_as_ceiling_entry(); !s) return s;
  }
  return {};
}

bool CapabilityCeiling::contains(const Capability& cap) const {
  if (capabilities.contains(cap)) return true;
  if (std::holds_alternative<c::OutletCall>(cap)) return capabilities.contains(c::OutletCallAll{});
  if (std::holds_alternative<c::OutletQuery>(cap)) return capabilities.contains(c::OutletQueryAll{});
  return false;
}

std::unordered_set<std::string> CapabilityCeiling::to_ucan_string_set() const {
  std::unordered_set<std::string> out;
  out.reserve(capabilities.size());
  for (const auto& cap : capabilities) out.insert(cap.ucan_capability_name());
  return out;
}

record::Status CapabilityCeiling::after_read(CapabilityCeiling& ceiling) {
  if (auto s = ceiling.validate_entries(); !s) return record::fail(record::custom(s.error().to_string()));
  return {};
}

CapabilityCeiling default_ceiling() {
  return CapabilityCeiling::make({c::MessagesRead{}, c::MessagesWrite{}, c::OutletRegister{}, c::OutletQueryAll{},
                                  c::OutletCallAll{}, c::RoleAssign{}, c::MemberInvite{}, c::MemberRemove{},
                                  c::GovernancePropose{}, c::GovernanceVote{}, c::ContextClose{}});
}

tl::expected<std::vector<Capability>, std::string> parse_ceiling_capabilities(std::span<const std::string> names) {
  std::vector<Capability> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    auto cap = Capability::parse(n);
    if (!cap) {
      return tl::unexpected("invalid capability " + debug_form(n) +
                            " in ceiling (fails parser) (use \"outlet:call:*\" for actions, "
                            "\"outlet:query:*\" for reads)");
    }
    out.push_back(std::move(*cap));
  }
  return out;
}

}  // namespace qor::protocol::context::roles
