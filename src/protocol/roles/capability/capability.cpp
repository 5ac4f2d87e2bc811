#include "protocol/roles/capability/capability.h"

namespace qor::protocol::context::roles {

namespace {

namespace c = capability;

struct FixedSpelling {
  std::string_view name;
  std::size_t index;
};

// Colon spellings, and the UCAN spelling where it differs.
constexpr std::array<FixedSpelling, 23> FIXED{{
    {"messages:read", 0},
    {"messages:write", 1},
    {"outlet:query:*", 3},
    {"outlet_query:*", 3},
    {"outlet:call:*", 5},
    {"outlet_call:*", 5},
    {"outlet:register", 6},
    {"member:invite", 7},
    {"member:remove", 8},
    {"role:assign", 9},
    {"governance:propose", 10},
    {"governance:vote", 11},
    {"context:close", 12},
    {"context:child:create", 13},
    {"context_child:create", 13},
    {"outlet:interface", 14},
    {"bridging", 15},
    {"bridging:*", 15},
    {"media:voice", 16},
    {"media:video", 17},
    {"media:screen_share", 18},
    {"member:ban", 19},
    {"metadata:edit", 20},
}};

struct Spelling {
  std::string_view colon;     // name() of the kinds without text
  std::string_view resource;  // UCAN resource
  std::string_view action;    // UCAN action of the kinds without text
};

constexpr std::array<Spelling, 22> SPELLINGS{{
    {"messages:read", "messages", "read"},
    {"messages:write", "messages", "write"},
    {"", "outlet_query", ""},
    {"outlet:query:*", "outlet_query", "*"},
    {"", "outlet_call", ""},
    {"outlet:call:*", "outlet_call", "*"},
    {"outlet:register", "outlet", "register"},
    {"member:invite", "member", "invite"},
    {"member:remove", "member", "remove"},
    {"role:assign", "role", "assign"},
    {"governance:propose", "governance", "propose"},
    {"governance:vote", "governance", "vote"},
    {"context:close", "context", "close"},
    {"context:child:create", "context_child", "create"},
    {"outlet:interface", "outlet", "interface"},
    {"bridging", "bridging", "*"},
    {"media:voice", "media", "voice"},
    {"media:video", "media", "video"},
    {"media:screen_share", "media", "screen_share"},
    {"member:ban", "member", "ban"},
    {"metadata:edit", "metadata", "edit"},
    {"", "", ""},
}};

constexpr std::size_t OUTLET_QUERY = 2;
constexpr std::size_t OUTLET_CALL = 4;
constexpr std::size_t CUSTOM = 21;

template <std::size_t I>
Capability unit_at() {
  Capability out;
  static_cast<Capability::variant&>(out).emplace<I>();
  return out;
}

template <std::size_t... I>
Capability unit_of(std::size_t index, std::index_sequence<I...>) {
  Capability out;
  (void)((index == I ? (out = unit_at<I>(), true) : false) || ...);
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool parse_outlet_suffix(std::string_view id) {
  if (id.empty() || id.size() > MAX_OUTLET_ID_BYTES) return false;
  for (char ch : id) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<Capability> Capability::parse(std::string_view name) {
  // Stems that once existed and must never come back as customs.
  for (std::string_view stem : {"outlet:invoke:", "outlet_invoke:", "tool:invoke:", "tool_invoke:"}) {
    if (starts_with(name, stem)) return std::nullopt;
  }
  for (std::string_view exact : {"tool:register", "tool_register", "tool:interface", "tool_interface"}) {
    if (name == exact) return std::nullopt;
  }
  for (const auto& f : FIXED) {
    if (name == f.name) return unit_of(f.index, std::make_index_sequence<CUSTOM>{});
  }
  for (std::string_view prefix : {"outlet:query:", "outlet_query:"}) {
    if (starts_with(name, prefix)) {
      auto id = name.substr(prefix.size());
      if (!parse_outlet_suffix(id)) return std::nullopt;
      return Capability(c::OutletQuery{{std::string(id)}});
    }
  }
  for (std::string_view prefix : {"outlet:call:", "outlet_call:"}) {
    if (starts_with(name, prefix)) {
      auto id = name.substr(prefix.size());
      if (!parse_outlet_suffix(id)) return std::nullopt;
      return Capability(c::OutletCall{{std::string(id)}});
    }
  }
  if (starts_with(name, "custom:")) return Capability(c::Custom{{std::string(name.substr(7))}});
  return Capability(c::Custom{{std::string(name)}});
}

const std::string* Capability::text() const {
  if (auto* q = std::get_if<c::OutletQuery>(this)) return &q->value;
  if (auto* k = std::get_if<c::OutletCall>(this)) return &k->value;
  if (auto* x = std::get_if<c::Custom>(this)) return &x->value;
  return nullptr;
}

std::string Capability::name() const {
  switch (index()) {
    case OUTLET_QUERY: return "outlet:query:" + *text();
    case OUTLET_CALL: return "outlet:call:" + *text();
    case CUSTOM: return *text();
    default: return std::string(SPELLINGS[index()].colon);
  }
}

std::string Capability::to_string() const {
  if (index() == CUSTOM) return "custom:" + *text();
  return name();
}

std::pair<std::string, std::string> Capability::ucan_resource_action() const {
  if (index() == CUSTOM) {
    const std::string& n = *text();
    auto colon = n.rfind(':');
    if (colon == std::string::npos) return {n, n};
    std::string resource = n.substr(0, colon);
    for (char& ch : resource) {
      if (ch == ':') ch = '_';
    }
    return {std::move(resource), n.substr(colon + 1)};
  }
  const Spelling& s = SPELLINGS[index()];
  if (const std::string* id = text()) return {std::string(s.resource), *id};
  return {std::string(s.resource), std::string(s.action)};
}

std::string Capability::ucan_capability_name() const {
  auto [resource, action] = ucan_resource_action();
  return resource + ":" + action;
}

tl::expected<std::vector<Capability>, std::string> parse_mint_capability_names(std::span<const std::string> names) {
  std::vector<Capability> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    auto cap = Capability::parse(n);
    if (!cap) return tl::unexpected("invalid capability name " + debug_form(n) + " (fails parser)");
    out.push_back(std::move(*cap));
  }
  return out;
}

}  // namespace qor::protocol::context::roles
