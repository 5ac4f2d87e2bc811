#pragma once
// A byte string whose debug text shows only its length, for MLS Welcome and
// commit bytes carried in events: "[1200 bytes, REDACTED]".
#include <string>

#include "bytes/bytes.h"

namespace qor::protocol::context::membership {

struct RedactedBytes {
  util::Bytes bytes;

  std::string debug_text() const { return "[" + std::to_string(bytes.size()) + " bytes, REDACTED]"; }
  bool operator==(const RedactedBytes&) const = default;
};

}  // namespace qor::protocol::context::membership
