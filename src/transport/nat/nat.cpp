#include "transport/nat/nat.h"

#include "common/log.h"

namespace qor::transport::nat {
namespace {
constexpr std::string_view TARGET = "qor_transport::nat";
}

const char* to_string(NatType type) {
  switch (type) {
    case NatType::FullCone: return "full-cone";
    case NatType::AddressRestricted: return "address-restricted";
    case NatType::PortRestricted: return "port-restricted";
    case NatType::Symmetric: return "symmetric";
  }
  return "";
}

tl::expected<NatType, TransportError> classify_from_multiple_responses(
    const std::vector<std::pair<SocketAddress, std::string>>& answers) {
  if (answers.size() < 2)
    return tl::unexpected(TransportError::protocol("multi-STUN classification requires at least 2 responses"));
  const auto& reference = answers.front().first;
  for (const auto& [mapped, label] : answers) {
    if (mapped == reference) continue;
    log::debug(TARGET, "multi-STUN divergence detected — symmetric NAT (QOR-244)",
               {{"reference", reference.to_string()}, {"divergent", mapped.to_string()}, {"divergent_server", label}});
    return NatType::Symmetric;
  }
  return NatType::AddressRestricted;
}

tl::expected<NatProber, TransportError> NatProber::create(std::vector<StunEndpoint> endpoints,
                                                          std::optional<std::chrono::milliseconds> timeout) {
  if (endpoints.empty())
    return tl::unexpected(TransportError::protocol("at least one STUN endpoint is required for NAT probing"));
  return NatProber(std::move(endpoints), timeout.value_or(DEFAULT_STUN_TIMEOUT));
}

tl::expected<ProbeResult, TransportError> NatProber::probe_with_socket(UdpSocket& socket) const {
  std::vector<std::pair<SocketAddress, std::string>> answers;
  std::optional<TransportError> last_error;
  for (std::size_t i = 0; i < endpoints_.size(); ++i) {
    const auto& ep = endpoints_[i];
    log::info(TARGET, "sending STUN binding request",
              {{"server", ep.addr.to_string()}, {"label", ep.label}, {"index", i}, {"total", endpoints_.size()}});
    auto mapped = stun_binding_request(socket, ep.addr, timeout_);
    if (mapped) {
      log::debug(TARGET, "STUN response received", {{"external", mapped->to_string()}, {"server", ep.label}});
      answers.emplace_back(*mapped, ep.label);
    } else {
      log::warn(TARGET, "STUN probe failed", {{"server", ep.label}, {"error", mapped.error().to_string()}});
      last_error = mapped.error();
    }
  }
  if (answers.empty()) {
    if (last_error) return tl::unexpected(*last_error);
    return tl::unexpected(TransportError::protocol("all STUN endpoints failed to respond"));
  }
  const auto& external = answers.front().first;
  if (answers.size() == 1) {
    log::info(TARGET, "NAT type defaulted via single-STUN fallback (QOR-244 AC4)",
              {{"nat_type", to_string(NatType::AddressRestricted)}, {"external", external.to_string()}});
    return ProbeResult{NatType::AddressRestricted, external};
  }
  auto type = classify_from_multiple_responses(answers);
  if (!type) return tl::unexpected(type.error());
  log::info(TARGET, "NAT type classified via multi-STUN divergence detection (QOR-244)",
            {{"nat_type", to_string(*type)}, {"external", external.to_string()}, {"responding_servers", answers.size()}});
  return ProbeResult{*type, external};
}

bool DefaultReachabilityProbe::probe_reachability(UdpSocket& socket, const SocketAddress& expected) {
  log::info(TARGET, "performing reachability self-test via STUN intermediary (QOR-242)",
            {{"stun_server", stun_server_.to_string()}, {"expected_addr", expected.to_string()}});
  auto mapped = stun_binding_request(socket, stun_server_, timeout_.value_or(DEFAULT_STUN_TIMEOUT));
  if (!mapped) {
    log::warn(TARGET, "reachability self-test failed: STUN request to intermediary failed",
              {{"error", mapped.error().to_string()}, {"stun_server", stun_server_.to_string()}});
    return false;
  }
  if (*mapped == expected) {
    log::info(TARGET, "reachability self-test passed: STUN server confirms expected address",
              {{"external_addr", mapped->to_string()}, {"stun_server", stun_server_.to_string()}});
    return true;
  }
  log::warn(TARGET, "reachability self-test failed: STUN server reports different address (NAT mapping may have changed)",
            {{"expected", expected.to_string()}, {"actual", mapped->to_string()}, {"stun_server", stun_server_.to_string()}});
  return false;
}

}  // namespace qor::transport::nat
