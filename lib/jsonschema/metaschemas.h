#pragma once

#include <span>
#include <string_view>

namespace jsonschema {

// One standard schema document held in the library: its URI (without a
// trailing "#") and its JSON text.
struct EmbeddedDocument {
  std::string_view uri;
  std::string_view text;
};

std::span<const EmbeddedDocument> embedded_documents();

}  // namespace jsonschema
