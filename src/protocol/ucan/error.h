#pragma once
// The error of capability-token code, one case per failure with its fixed
// wording. Only the cases of context capability URIs exist so far; the other
// token failures join this enumeration as the token code is built.
#include <ostream>
#include <string>

namespace qor::protocol::crypto::ucan {

struct UcanError {
  enum class Kind {
    InvalidCapabilityUri,      // "invalid capability URI: {}"
    CapabilityNotGranted,      // "capability not granted: {}"
    CapabilityOutsideCeiling,  // "capability outside ceiling: {}"
    MalformedToken,            // "malformed token: {}"
  };
  Kind kind;
  std::string detail;

  std::string to_string() const;
  bool operator==(const UcanError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const UcanError& e) { return os << e.to_string(); }

}  // namespace qor::protocol::crypto::ucan
