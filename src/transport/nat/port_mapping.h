#pragma once
// The vocabulary of a node's port-mapping tier.
#include <string>

namespace qor::transport::nat {

enum class MappingProtocol { UpnpIgd, NatPmp, Pcp };

inline const char* to_string(MappingProtocol p) {
  switch (p) {
    case MappingProtocol::UpnpIgd: return "UPnP-IGD";
    case MappingProtocol::NatPmp: return "NAT-PMP";
    case MappingProtocol::Pcp: return "PCP";
  }
  return "";
}

struct PortMappingError {
  enum class Kind { DiscoveryFailed, MappingRejected, TimedOut, UnsupportedProtocol, Internal };
  Kind kind;
  std::string text;
  std::string to_string() const {
    switch (kind) {
      case Kind::DiscoveryFailed: return "gateway discovery failed: " + text;
      case Kind::MappingRejected: return "mapping request rejected: " + text;
      case Kind::TimedOut: return "mapping operation timed out";
      case Kind::UnsupportedProtocol: return "protocol not supported: " + text;
      case Kind::Internal: return "internal error: " + text;
    }
    return text;
  }
};

}  // namespace qor::transport::nat
