#pragma once
// Texts as debug output shows them: double-quoted, with backslash escapes for
// quotes, backslashes and control characters.
#include <string>
#include <string_view>

namespace util {

std::string debug_quoted(std::string_view text);

}  // namespace util
