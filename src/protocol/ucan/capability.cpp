#include "protocol/ucan/capability.h"

namespace qor::protocol::crypto::ucan::capability {
namespace {

tl::unexpected<UcanError> invalid(std::string message) {
  return tl::unexpected(UcanError::of(UcanError::Kind::InvalidCapabilityUri, std::move(message)));
}

}  // namespace

tl::expected<CapabilityUri, UcanError> CapabilityUri::from_str(std::string_view text) {
  constexpr std::string_view PREFIX = "qor:ctx:";
  const std::string quoted = "'" + std::string(text) + "'";
  if (!text.starts_with(PREFIX)) return invalid("missing 'qor:ctx:' prefix in " + quoted);
  std::string_view rest = text.substr(PREFIX.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos)
    return invalid("missing '/' separator between context ID and capability in " + quoted);
  std::string_view context = rest.substr(0, slash);
  if (context.empty()) return invalid("empty context ID in " + quoted);
  std::string_view capability = rest.substr(slash + 1);
  const std::size_t colon = capability.find(':');
  if (colon == std::string_view::npos)
    return invalid("missing ':' separator between resource and action in " + quoted);
  std::string_view resource = capability.substr(0, colon);
  if (resource.empty()) return invalid("empty resource in " + quoted);
  std::string_view action = capability.substr(colon + 1);
  if (action.empty()) return invalid("empty action in " + quoted);
  std::optional<std::string> context_id;
  if (context != "*") context_id = std::string(context);
  return CapabilityUri(std::move(context_id), std::string(resource), std::string(action));
}

std::string CapabilityUri::to_string() const {
  return "qor:ctx:" + (context_id_ ? *context_id_ : std::string("*")) + "/" + resource_ + ":" + action_;
}

tl::expected<void, UcanError> check_capability_match(std::span<const CapabilityUri> granted,
                                                     const CapabilityUri& required) {
  for (const auto& g : granted) {
    if (g.resource() != required.resource()) continue;
    if (g.action() != "*" && g.action() != required.action()) continue;
    const bool context_ok = required.context_id() ? (!g.context_id() || *g.context_id() == *required.context_id())
                                                  : !g.context_id();
    if (context_ok) return {};
  }
  return tl::unexpected(UcanError::of(UcanError::Kind::CapabilityNotGranted, required.to_string()));
}

tl::expected<bool, UcanError> att_set_has_outlet_stem(std::span<const Attenuation> att) {
  for (const auto& entry : att) {
    auto uri = CapabilityUri::from_str(entry.with);
    if (!uri)
      return tl::unexpected(UcanError::of(UcanError::Kind::MalformedToken,
                                      "unparseable capability URI '" + entry.with +
                                          "' while classifying outlet scope: " + uri.error().to_string()));
    if (uri->resource() == "outlet_call" || uri->resource() == "outlet_query") return true;
  }
  return false;
}

tl::expected<void, UcanError> verify_ceiling_compliance(std::span<const CapabilityUri> capabilities,
                                                        const std::set<std::string, std::less<>>& ceiling) {
  for (const auto& c : capabilities) {
    const std::string name = c.capability_name();
    if (ceiling.contains(name) || ceiling.contains(c.resource() + ":*")) continue;
    return tl::unexpected(UcanError::of(UcanError::Kind::CapabilityOutsideCeiling, name));
  }
  return {};
}

}  // namespace qor::protocol::crypto::ucan::capability
