#pragma once
// The error of every consequence rule check.
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "protocol/params/consequence_config.h"

namespace qor::protocol::trust::consequence {

using context::params::ConsequenceConfig;

struct ConsequenceValidationError {
  std::string message;
  // "consequence rule validation failed: {message}"
  std::string to_string() const;
  bool operator==(const ConsequenceValidationError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ConsequenceValidationError& e) { return os << e.to_string(); }

using ValidationResult = tl::expected<void, ConsequenceValidationError>;

}  // namespace qor::protocol::trust::consequence
