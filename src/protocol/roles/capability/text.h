#pragma once
// Character walking for the name and entry rules of roles and capabilities.
#include <cstddef>
#include <string_view>

namespace qor::protocol::context::roles::text {

// One character of UTF-8 text: its code point and the bytes it takes. A
// malformed sequence is one byte with the code point U+FFFD.
struct Char {
  char32_t code = 0;
  std::string_view bytes;
};

// The character starting at byte `pos`, which must be inside `s`.
Char char_at(std::string_view s, std::size_t pos);

}  // namespace qor::protocol::context::roles::text
