#include "protocol/roles/capability/text.h"

#include <cstdio>
#include <string>

#include "protocol/roles/capability/ceiling_entry_error.h"

namespace qor::protocol::context::roles {
namespace text {

Char char_at(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  Char bad{0xFFFD, s.substr(pos, 1)};
  if (b0 < 0x80) return Char{b0, s.substr(pos, 1)};
  std::size_t len;
  char32_t code;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (pos + len > s.size()) return bad;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return bad;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return bad;
  return Char{code, s.substr(pos, len)};
}

}  // namespace text

namespace {

// Characters that print nothing visible and so are shown escaped: controls,
// format characters and the line and paragraph separators.
bool escaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::string debug_form(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    text::Char ch = text::char_at(s, i);
    i += ch.bytes.size();
    switch (ch.code) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (ch.code == 0xFFFD && ch.bytes != "\xEF\xBF\xBD") {
      // A byte that is no UTF-8: shown as the byte value, never passed through raw.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(ch.bytes[0]));
      out += buf;
    } else if (escaped(ch.code)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(ch.code));
      out += buf;
    } else {
      out += ch.bytes;
    }
  }
  return out + "\"";
}

std::string CeilingEntryError::to_string() const {
  return "InvalidCeilingCategory: ceiling entry " + debug_form(entry) + " is malformed (" + reason + ")";
}

}  // namespace qor::protocol::context::roles
