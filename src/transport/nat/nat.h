#pragma once
// NAT classification from the answers of several STUN servers, and the
// reachability self-test that asks one server whether it sees the address a
// node means to advertise. One consistent mapping is reported as
// address-restricted, any divergence as symmetric.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transport/nat/stun.h"

namespace qor::transport::nat {

enum class NatType { FullCone, AddressRestricted, PortRestricted, Symmetric };
const char* to_string(NatType type);

struct StunEndpoint {
  std::string label;
  SocketAddress addr;
};

struct ProbeResult {
  NatType nat_type;
  SocketAddress external;
};

tl::expected<NatType, TransportError> classify_from_multiple_responses(
    const std::vector<std::pair<SocketAddress, std::string>>& answers);

class NatProber {
 public:
  static tl::expected<NatProber, TransportError> create(std::vector<StunEndpoint> endpoints,
                                                        std::optional<std::chrono::milliseconds> timeout = {});
  // Asks every endpoint in turn through the one socket.
  tl::expected<ProbeResult, TransportError> probe_with_socket(UdpSocket& socket) const;

 private:
  NatProber(std::vector<StunEndpoint> endpoints, std::chrono::milliseconds timeout)
      : endpoints_(std::move(endpoints)), timeout_(timeout) {}
  std::vector<StunEndpoint> endpoints_;
  std::chrono::milliseconds timeout_;
};

class ReachabilityProbe {
 public:
  virtual ~ReachabilityProbe() = default;
  // True when the STUN server sees exactly `expected`; every failure is false.
  virtual bool probe_reachability(UdpSocket& socket, const SocketAddress& expected) = 0;
};

class DefaultReachabilityProbe : public ReachabilityProbe {
 public:
  explicit DefaultReachabilityProbe(SocketAddress stun_server, std::optional<std::chrono::milliseconds> timeout = {})
      : stun_server_(stun_server), timeout_(timeout) {}
  bool probe_reachability(UdpSocket& socket, const SocketAddress& expected) override;

 private:
  SocketAddress stun_server_;
  std::optional<std::chrono::milliseconds> timeout_;
};

}  // namespace qor::transport::nat
