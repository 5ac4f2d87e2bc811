#include "protocol/ucan/error.h"

namespace qor::protocol::crypto::ucan {

std::string UcanError::to_string() const {
  switch (kind) {
    case Kind::InvalidCapabilityUri: return "invalid capability URI: " + detail;
    case Kind::CapabilityNotGranted: return "capability not granted: " + detail;
    case Kind::CapabilityOutsideCeiling: return "capability outside ceiling: " + detail;
    case Kind::MalformedToken: return "malformed token: " + detail;
  }
  return detail;
}

}  // namespace qor::protocol::crypto::ucan
