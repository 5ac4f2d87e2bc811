#pragma once
// The provenance mark of a bridged message: the data's own provenance plus
// which bridge, operator and platform it came through, and whether its author
// was still a shadow when the mark was made.
#include <cstdint>
#include <string>

#include "protocol/bridge/bridge_codec.h"
#include "protocol/bridge/shadow.h"
#include "protocol/provenance/provenance.h"

namespace qor::protocol::bridge::provenance {

using protocol::provenance::DataProvenance;

struct BridgeProvenance {
  DataProvenance base;
  std::string originating_platform;
  std::string bridge_connector_id;
  DID operator_did;
  BridgeMode bridge_mode = BridgeMode::Relay;
  ShadowProvenanceStatus shadow_status = ShadowProvenanceStatus::Shadow;

  bool operator==(const BridgeProvenance&) const = default;

  static constexpr std::string_view record_name = "BridgeProvenance";
  static constexpr auto fields() {
    using record::field;
    using P = BridgeProvenance;
    return std::tuple{field("base", &P::base),
                      field("originating_platform", &P::originating_platform),
                      field("bridge_connector_id", &P::bridge_connector_id),
                      field("operator_did", &P::operator_did),
                      field("bridge_mode", &P::bridge_mode),
                      field("shadow_status", &P::shadow_status)};
  }
};

// Trust tiers of actions, weakest first.
enum class BridgeTrustLevel : std::uint8_t { ShadowBridged = 0, ClaimedBridged = 1, NativeBridged = 2, NativeNative = 3 };

// A marked action takes its tier from the mark; an unmarked one from the road
// it arrived by.
BridgeTrustLevel bridge_trust_level(const BridgeProvenance* mark, bool arrived_over_native_transport);

BridgeProvenance mark_bridge_provenance(DataProvenance base, const BridgeConnector& connector,
                                        const ShadowIdentity& shadow);

}  // namespace qor::protocol::bridge::provenance
