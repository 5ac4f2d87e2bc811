#include "bytes/utf8.h"

#include <cstdint>

namespace util {

std::string Utf8Problem::text() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

namespace {

// The character at `i`: its width, or how it fails (an error length, or
// nullopt for input that ends inside it).
struct Step {
  std::size_t width = 0;
  char32_t code = 0;
  bool ok = true;
  std::optional<std::size_t> error_len;
};

Step step_at(const std::uint8_t* p, std::size_t n, std::size_t i) {
  const std::uint8_t b = p[i];
  if (b < 0x80) return Step{1, b};
  std::size_t width;
  char32_t code;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    width = 2;
    code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    width = 3;
    code = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // no overlong form
    if (b == 0xED) hi = 0x9F;  // no surrogate
  } else if (b >= 0xF0 && b <= 0xF4) {
    width = 4;
    code = b & 0x07;
    if (b == 0xF0) lo = 0x90;  // no overlong form
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return Step{0, 0, false, 1};
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= n) return Step{0, 0, false, std::nullopt};
    const std::uint8_t c = p[i + k];
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return Step{0, 0, false, k};
    code = (code << 6) | (c & 0x3F);
  }
  return Step{width, code};
}

}  // namespace

std::optional<Utf8Problem> check_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {  // the common case, without the call
      ++i;
      continue;
    }
    const Step st = step_at(p, n, i);
    if (!st.ok) return Utf8Problem{i, st.error_len};
    i += st.width;
  }
  return std::nullopt;
}

std::optional<Utf8Char> decode_utf8_char(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return std::nullopt;
  const Step st = step_at(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), pos);
  if (!st.ok) return std::nullopt;
  return Utf8Char{st.code, st.width};
}

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto bad = check_utf8(s);
    if (!bad) {
      out.append(s);
      break;
    }
    out.append(s.substr(0, bad->valid_up_to));
    out.append("\xEF\xBF\xBD");
    if (!bad->error_len) break;
    s.remove_prefix(bad->valid_up_to + *bad->error_len);
  }
  return out;
}

}  // namespace util
