#pragma once

#include <optional>
#include <string_view>

namespace jsonschema {

// Checks a string against a named "format"; std::nullopt when the name is not
// one this library knows (an unknown format is ignored, never a failure).
std::optional<bool> check_format(std::string_view format, std::string_view value);

}  // namespace jsonschema
