#include "protocol/capability/capability_uri.h"

namespace qor::protocol::trust::capability_uri {
namespace {

using Kind = CapabilityUriError::Kind;

tl::unexpected<CapabilityUriError> err(Kind k, std::string m) { return tl::unexpected(CapabilityUriError{k, std::move(m)}); }

constexpr std::string_view PROTOCOL_PREFIX = "qor:capability:";
constexpr std::string_view SYSTEM_PREFIX = "qor:system:";
constexpr std::string_view SCOPE_MARK = ":capability:";

// Splits "{name}/v{n}" and checks both parts.
tl::expected<std::pair<std::string, std::uint32_t>, CapabilityUriError> name_and_version(std::string_view rest,
                                                                                        std::size_t slash) {
  std::string_view name = rest.substr(0, slash);
  std::string_view version = rest.substr(slash);
  if (version.find('/', 1) != std::string_view::npos) return err(Kind::Malformed, "no deeper nesting permitted after version");
  if (auto ok = validate_kebab_case(name); !ok) return tl::unexpected(ok.error());
  auto v = parse_version(version);
  if (!v) return tl::unexpected(v.error());
  return std::pair{std::string(name), *v};
}

}  // namespace

std::string CapabilityUriError::to_string() const {
  switch (kind) {
    case Kind::Malformed: return "malformed capability URI: " + message;
    case Kind::InvalidKebabCase: return "invalid kebab-case name: " + message;
    case Kind::InvalidVersion: return "invalid version: " + message;
    case Kind::UnknownAuthority: return "unknown authority: " + message;
  }
  return message;
}

tl::expected<void, CapabilityUriError> validate_kebab_case(std::string_view name) {
  const std::string n(name);
  if (name.empty()) return err(Kind::InvalidKebabCase, "name must not be empty");
  if (name.front() == '-' || name.back() == '-')
    return err(Kind::InvalidKebabCase, "'" + n + "' must not start or end with a hyphen");
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'a' && c <= 'z') continue;
    if (c == '-') {
      if (i + 1 < name.size() && name[i + 1] == '-')
        return err(Kind::InvalidKebabCase, "'" + n + "' contains consecutive hyphens");
      continue;
    }
    // Name the whole character, multi-byte ones included.
    std::size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    return err(Kind::InvalidKebabCase, "'" + n + "' contains invalid character '" + std::string(name.substr(i, len)) +
                                           "' (only lowercase ASCII a-z and hyphens allowed)");
  }
  return {};
}

tl::expected<std::uint32_t, CapabilityUriError> parse_version(std::string_view part) {
  if (part.size() < 2 || part.substr(0, 2) != "/v")
    return err(Kind::Malformed, "expected '/v{N}' version suffix, got '" + std::string(part) + "'");
  std::string_view digits = part.substr(2);
  if (digits.empty()) return err(Kind::InvalidVersion, "version number is empty");
  std::string_view d = digits;
  if (d.front() == '+') d.remove_prefix(1);
  std::uint64_t value = 0;
  bool ok = !d.empty();
  for (char c : d) {
    if (c < '0' || c > '9') { ok = false; break; }
    value = value * 10 + std::uint64_t(c - '0');
    if (value > 0xFFFFFFFFull) { ok = false; break; }
  }
  if (!ok) return err(Kind::InvalidVersion, "'" + std::string(digits) + "' is not a valid positive integer");
  if (value == 0) return err(Kind::InvalidVersion, "version must be >= 1, got 0");
  return static_cast<std::uint32_t>(value);
}

tl::expected<CapabilityUri, CapabilityUriError> CapabilityUri::from_str(std::string_view text) {
  if (text.empty()) return err(Kind::Malformed, "empty string");
  if (text.starts_with(PROTOCOL_PREFIX)) {
    std::string_view rest = text.substr(PROTOCOL_PREFIX.size());
    if (rest.empty()) return err(Kind::Malformed, "missing capability name after 'qor:capability:'");
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
      return err(Kind::Malformed, "missing version suffix '/v{N}' in 'qor:capability:" + std::string(rest) + "'");
    auto nv = name_and_version(rest, slash);
    if (!nv) return tl::unexpected(nv.error());
    return CapabilityUri(Protocol{std::move(nv->first), nv->second});
  }
  if (text.starts_with(SYSTEM_PREFIX)) {
    std::string_view name = text.substr(SYSTEM_PREFIX.size());
    if (name.empty()) return err(Kind::Malformed, "missing name after 'qor:system:'");
    if (name.find('/') != std::string_view::npos) return err(Kind::Malformed, "system capabilities must not contain '/'");
    if (auto ok = validate_kebab_case(name); !ok) return tl::unexpected(ok.error());
    return CapabilityUri(System{std::string(name)});
  }
  if (text.starts_with("did:")) {
    const std::size_t mark = text.find(SCOPE_MARK);
    if (mark == std::string_view::npos)
      return err(Kind::Malformed, "DID-scoped URI must contain ':capability:', got '" + std::string(text) + "'");
    std::string_view did = text.substr(0, mark);
    const std::size_t c1 = did.find(':');
    const std::size_t c2 = c1 == std::string_view::npos ? c1 : did.find(':', c1 + 1);
    if (c1 == std::string_view::npos || c2 == std::string_view::npos || did.substr(0, c1) != "did" || c2 == c1 + 1 ||
        c2 + 1 == did.size())
      return err(Kind::Malformed,
                 "invalid DID prefix: '" + std::string(did) + "' (expected 'did:{method}:{id}')");
    std::string_view rest = text.substr(mark + SCOPE_MARK.size());
    if (rest.empty()) return err(Kind::Malformed, "missing capability name after ':capability:'");
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
      return err(Kind::Malformed,
                 "missing version suffix '/v{N}' in DID-scoped capability '" + std::string(text) + "'");
    auto nv = name_and_version(rest, slash);
    if (!nv) return tl::unexpected(nv.error());
    return CapabilityUri(DidScoped{std::string(did), std::move(nv->first), nv->second});
  }
  if (text.starts_with("qor:")) {
    std::string_view after = text.substr(4);
    return err(Kind::UnknownAuthority, "qor:" + std::string(after.substr(0, after.find(':'))));
  }
  return err(Kind::Malformed, "URI must start with 'qor:' or 'did:', got '" + std::string(text) + "'");
}

std::string CapabilityUri::to_string() const {
  struct {
    std::string operator()(const Protocol& p) const {
      return "qor:capability:" + p.name + "/v" + std::to_string(p.version);
    }
    std::string operator()(const DidScoped& d) const {
      return d.did + ":capability:" + d.name + "/v" + std::to_string(d.version);
    }
    std::string operator()(const System& s) const { return "qor:system:" + s.name; }
  } render;
  return std::visit(render, form_);
}

}  // namespace qor::protocol::trust::capability_uri

namespace record {

using qor::protocol::trust::capability_uri::CapabilityUri;

Status Codec<CapabilityUri>::read(msgpack::Reader& r, CapabilityUri& out) {
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family != msgpack::Family::Str) return fail(type_error_here(r, "a string"));
  auto text = r.read_str();
  if (!text) return fail(text.error());
  auto uri = CapabilityUri::from_str(*text);
  if (!uri) return fail(custom(uri.error().to_string()));
  out = std::move(*uri);
  return {};
}

Status Codec<CapabilityUri>::read_json(jsonio::Reader& r, CapabilityUri& out) {
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind != jsonio::Kind::String) return fail(json_type_error(r, "a string"));
  auto text = r.read_string();
  if (!text) return fail(text.error());
  auto uri = CapabilityUri::from_str(*text);
  if (!uri) return fail(custom(uri.error().to_string()));
  out = std::move(*uri);
  return {};
}

}  // namespace record
