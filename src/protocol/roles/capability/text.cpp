#include "protocol/roles/capability/text.h"

#include <cstdio>
#include <string>

#include "bytes/utf8.h"
#include "protocol/roles/capability/ceiling_entry_error.h"

namespace qor::protocol::context::roles {
namespace text {

Char char_at(std::string_view s, std::size_t pos) {
  auto c = util::decode_utf8_char(s, pos);
  if (!c) return Char{0xFFFD, s.substr(pos, 1)};
  return Char{c->code, s.substr(pos, c->length)};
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
