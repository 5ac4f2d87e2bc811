#pragma once
// Parsing of qor:// URIs: a context or broadcast id with the relays that
// reach it, handed on as one line of text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/params/context_mode.h"

namespace qor::protocol::uri {

struct QorUriError {
  enum class Kind { InvalidScheme, InvalidPath, InvalidContextId, MissingRelay, InvalidRelay, Malformed };
  Kind kind;
  std::string value;  // scheme, id, relay or detail, by kind

  std::string text() const;
  bool operator==(const QorUriError&) const = default;
};

struct QorUri {
  std::string context_id;
  std::vector<std::string> relays;
  std::optional<std::string> name;
  std::optional<std::string> handle;
  std::optional<params::ContextMode> mode;

  static tl::expected<QorUri, QorUriError> from_str(std::string_view text);
  bool operator==(const QorUri&) const = default;
};

// RFC 3986 percent-decoding; a '%' without two hex digits stays literal and
// invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace qor::protocol::uri
