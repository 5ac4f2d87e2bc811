#include "protocol/bridge/provenance.h"

namespace qor::protocol::bridge::provenance {

BridgeTrustLevel bridge_trust_level(const BridgeProvenance* mark, bool arrived_over_native_transport) {
  if (mark) {
    return mark->shadow_status == ShadowProvenanceStatus::Shadow ? BridgeTrustLevel::ShadowBridged
                                                                 : BridgeTrustLevel::ClaimedBridged;
  }
  return arrived_over_native_transport ? BridgeTrustLevel::NativeNative : BridgeTrustLevel::NativeBridged;
}

BridgeProvenance mark_bridge_provenance(DataProvenance base, const BridgeConnector& connector,
                                        const ShadowIdentity& shadow) {
  return {std::move(base),        connector.platform, connector.bridge_id, connector.operator_did,
          connector.mode,         shadow.provenance_status};
}

}  // namespace qor::protocol::bridge::provenance
