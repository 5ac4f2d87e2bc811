#pragma once
// Why a capability may not stand in a capability ceiling.
#include <ostream>
#include <string>
#include <string_view>

namespace qor::protocol::context::roles {

struct CeilingEntryError {
  std::string entry;   // the offending entry, whole
  std::string reason;  // one of the fixed reason texts

  static CeilingEntryError invalid(std::string_view entry, std::string_view reason) {
    return CeilingEntryError{std::string(entry), std::string(reason)};
  }
  // InvalidCeilingCategory: ceiling entry "{entry}" is malformed ({reason})
  std::string to_string() const;
  bool operator==(const CeilingEntryError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const CeilingEntryError& e) { return os << e.to_string(); }

// A text as diagnostics quote it: in double quotes, with \" \\ \t \r \n \0
// and \u{..} for other non-printable characters.
std::string debug_form(std::string_view text);

}  // namespace qor::protocol::context::roles
