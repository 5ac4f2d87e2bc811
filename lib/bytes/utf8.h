#pragma once
// The one UTF-8 validator and decoder of the project: reports where and how a
// byte string stops being UTF-8, in the words peers use ("invalid utf-8
// sequence of 1 bytes from index 3"), and decodes one character at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

struct Utf8Problem {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;  // none: the input ends inside a character
  std::string text() const;
};

// nullopt when `s` is valid UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
std::optional<Utf8Problem> check_utf8(std::string_view s);
inline bool is_utf8(std::string_view s) { return !check_utf8(s); }

// The character starting at byte `pos` of `s` and its length in bytes, or
// nullopt when no valid UTF-8 character starts there (as check_utf8 judges).
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};
std::optional<Utf8Char> decode_utf8_char(std::string_view s, std::size_t pos);

// `s` with each invalid sequence replaced by U+FFFD (an input that ends inside
// a character gets one U+FFFD for the rest), as error texts show byte names.
std::string to_utf8_lossy(std::string_view s);

}  // namespace util
