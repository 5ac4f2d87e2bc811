#pragma once
// The error of context operations as role operations carry it: its text, and
// a stable code where one is defined.
#include <optional>
#include <ostream>
#include <string>

namespace qor::protocol::context {

struct ContextError {
  std::optional<std::string> code;
  std::string message;

  const std::string& to_string() const { return message; }
  bool operator==(const ContextError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ContextError& e) { return os << e.message; }

}  // namespace qor::protocol::context
