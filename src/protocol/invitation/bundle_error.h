#pragma once
// The error of every invitation bundle operation.
#include <cstdint>
#include <ostream>
#include <string>

namespace qor::protocol::context::invitation_bundle {

enum class InvitationBundleErrorKind : std::uint8_t {
  InvalidSignature,
  MetadataInconsistent,    // names the snapshot field that disagrees
  CanonicalSerialization,  // the canonical writer's or hash's message
  WireSerialization,       // the encoder's or decoder's message
};

struct InvitationBundleError {
  InvitationBundleErrorKind kind;
  std::string detail;

  std::string to_string() const {
    switch (kind) {
      case InvitationBundleErrorKind::InvalidSignature: return "invitation signature is invalid";
      case InvitationBundleErrorKind::MetadataInconsistent:
        return "metadata snapshot field '" + detail + "' is inconsistent with the signed context_params";
      case InvitationBundleErrorKind::CanonicalSerialization: return "canonical serialization failed: " + detail;
      case InvitationBundleErrorKind::WireSerialization: return "wire (de)serialization failed: " + detail;
    }
    return {};
  }
  bool operator==(const InvitationBundleError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const InvitationBundleError& e) { return os << e.to_string(); }

}  // namespace qor::protocol::context::invitation_bundle
