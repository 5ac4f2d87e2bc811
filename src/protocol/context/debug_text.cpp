#include "protocol/context/debug_text.h"

#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qor::protocol::context {

namespace {

bool shown_escaped(UChar32 c) {
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return true;
    default: break;
  }
  return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

void append_hex(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string debug_string(std::string_view text) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Not UTF-8: show each byte of the bad sequence by value.
      for (std::int32_t k = start; k < i; ++k) append_hex(out, "\\x%02x", s[k]);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (shown_escaped(c)) {
      append_hex(out, "\\u{%x}", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out + "\"";
}

std::string debug_did(const did::DID& did) { return "DID(" + debug_string(did.as_str()) + ")"; }

std::string debug_capability(const roles::Capability& capability) {
  std::string out(record::variant_name(capability));
  if (const std::string* t = capability.text()) out += "(" + debug_string(*t) + ")";
  return out;
}

}  // namespace qor::protocol::context
