#include "protocol/discovery/addressing.h"

namespace qor::protocol::discovery {

nlohmann::ordered_json to_json(const HandleTarget& target) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (auto* id = std::get_if<IdentityTarget>(&target)) {
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    inner["did"] = id->did.as_str();
    out["Identity"] = std::move(inner);
  } else {
    const auto& ctx = std::get<ContextTarget>(target);
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    inner["context_id"] = ctx.context_id;
    inner["relay_urls"] = nlohmann::ordered_json::array();
    for (const auto& url : ctx.relay_urls) inner["relay_urls"].push_back(url);
    out["Context"] = std::move(inner);
  }
  return out;
}

std::string_view to_name(ResolutionLayer layer) {
  switch (layer) {
    case ResolutionLayer::Petname: return "Petname";
    case ResolutionLayer::HandleRegistry: return "HandleRegistry";
    case ResolutionLayer::Attestation: return "Attestation";
    case ResolutionLayer::Domain: return "Domain";
    case ResolutionLayer::MultiLayerCorroborated: return "MultiLayerCorroborated";
  }
  return {};
}

std::string_view to_name(TrustLevel::Kind kind) {
  using K = TrustLevel::Kind;
  switch (kind) {
    case K::DirectExchange: return "DirectExchange";
    case K::LocalPetname: return "LocalPetname";
    case K::MultiLayerCorroborated: return "MultiLayerCorroborated";
    case K::DomainVerified: return "DomainVerified";
    case K::AttestationVerified: return "AttestationVerified";
    case K::HandleRegistryVerified: return "HandleRegistryVerified";
  }
  return {};
}

nlohmann::ordered_json to_json(const DiscoveryQuery& query) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto list = [](const std::optional<std::vector<std::string>>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  out["capability_filter"] = list(query.capability_filter);
  out["keywords"] = list(query.keywords);
  if (query.min_history) {
    auto ns = static_cast<std::uint64_t>(query.min_history->count());
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["secs"] = ns / 1'000'000'000u;
    d["nanos"] = static_cast<std::uint32_t>(ns % 1'000'000'000u);
    out["min_history"] = std::move(d);
  } else {
    out["min_history"] = nullptr;
  }
  return out;
}

std::string DiscoveryError::text() const {
  switch (kind) {
    case Kind::ResolutionFailed: return "DID resolution failed: " + detail;
    case Kind::NoCapabilitiesService: return "no QORCapabilities service entry in DID document for: " + detail;
    case Kind::InvalidCapabilities: return "invalid capabilities in DID document: " + detail;
    case Kind::Cache: return "cache error: " + detail;
  }
  return {};
}

std::string AddressingError::text() const {
  switch (kind) {
    case Kind::EmptyAddress: return "address is empty";
    case Kind::LocalPartTooLong:
      return "local-part exceeds maximum length of " + std::to_string(MAX_LOCAL_PART_LENGTH) + " characters";
    case Kind::InvalidLocalPartCharacters:
      return "local-part contains invalid characters: only [a-z0-9._-] allowed";
    case Kind::LocalPartEdge: return "local-part must not start or end with a hyphen or period";
    case Kind::ConsecutivePeriods: return "local-part must not contain consecutive periods";
    case Kind::NotFound: return "address not found: " + address_or_layer;
    case Kind::Resolution: return "resolution error in " + address_or_layer + " layer: " + message;
  }
  return {};
}

}  // namespace qor::protocol::discovery
