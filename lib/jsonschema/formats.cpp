#include "jsonschema/formats.h"

#include <unicode/idna.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jsonschema/regex.h"

namespace jsonschema {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool hexdig(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!digit(c)) return false;
  }
  return !s.empty();
}

int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool is_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!all_digits(s.substr(0, 4)) || !all_digits(s.substr(5, 2)) || !all_digits(s.substr(8, 2))) return false;
  int y = number(s.substr(0, 4)), m = number(s.substr(5, 2)), d = number(s.substr(8, 2));
  static constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  int max = DAYS[m - 1] + (m == 2 && leap_year(y) ? 1 : 0);
  return d <= max;
}

bool is_time(std::string_view s) {
  if (s.size() < 9 || s[2] != ':' || s[5] != ':') return false;
  if (!all_digits(s.substr(0, 2)) || !all_digits(s.substr(3, 2)) || !all_digits(s.substr(6, 2))) return false;
  int h = number(s.substr(0, 2)), m = number(s.substr(3, 2)), sec = number(s.substr(6, 2));
  std::size_t i = 8;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && digit(s[i])) ++i;
    if (i == start) return false;
  }
  if (i >= s.size()) return false;
  int offset_minutes = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    if (i + 1 != s.size()) return false;
  } else if (s[i] == '+' || s[i] == '-') {
    std::string_view off = s.substr(i + 1);
    if (off.size() != 5 || off[2] != ':' || !all_digits(off.substr(0, 2)) || !all_digits(off.substr(3, 2))) {
      return false;
    }
    int oh = number(off.substr(0, 2)), om = number(off.substr(3, 2));
    if (oh > 23 || om > 59) return false;
    offset_minutes = (oh * 60 + om) * (s[i] == '+' ? 1 : -1);
  } else {
    return false;
  }
  if (h > 23 || m > 59 || sec > 60) return false;
  if (sec == 60) {
    // A leap second exists only at 23:59:60 UTC.
    int utc = ((h * 60 + m - offset_minutes) % 1440 + 1440) % 1440;
    if (utc != 23 * 60 + 59) return false;
  }
  return true;
}

bool is_date_time(std::string_view s) {
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return false;
  return is_date(s.substr(0, 10)) && is_time(s.substr(11));
}

// RFC 3339 appendix A: "P" then a run of consecutive date units (Y, M, D),
// or weeks alone, then optionally "T" and a run of consecutive time units
// (H, M, S).
bool is_duration(std::string_view s) {
  if (s.size() < 2 || s[0] != 'P') return false;
  std::size_t i = 1;
  auto run = [&](std::string_view units, bool& any) {
    std::size_t next = 0;  // position in `units` the next element must take
    bool started = false;
    while (i < s.size() && s[i] != 'T') {
      std::size_t start = i;
      while (i < s.size() && digit(s[i])) ++i;
      if (i == start || i == s.size()) return false;
      std::size_t at = units.find(s[i]);
      if (at == std::string_view::npos || (started && at != next) || at < next) return false;
      started = true;
      next = at + 1;
      ++i;
      any = true;
    }
    return true;
  };
  bool any_date = false;
  if (s.size() >= 3 && s.find('W') != std::string_view::npos) {
    std::size_t start = i;
    while (i < s.size() && digit(s[i])) ++i;
    return i > start && i + 1 == s.size() && s[i] == 'W';
  }
  if (!run("YMD", any_date)) return false;
  if (i == s.size()) return any_date;
  ++i;  // "T"
  bool any_time = false;
  if (!run("HMS", any_time)) return false;
  return any_time && i == s.size();
}

bool is_ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < s.size() && digit(s[i])) ++i;
    std::size_t len = i - start;
    if (len == 0 || len > 3) return false;
    if (len > 1 && s[start] == '0') return false;
    if (number(s.substr(start, len)) > 255) return false;
    ++parts;
    if (i == s.size()) break;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

bool is_ipv6(std::string_view s) {
  if (s.empty()) return false;
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (s.starts_with("::")) {
    compressed = true;
    i = 2;
    if (i == s.size()) return true;
  } else if (s[0] == ':') {
    return false;
  }
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && hexdig(s[i])) ++i;
    if (i < s.size() && s[i] == '.') {
      // A trailing dotted IPv4 address counts for two groups.
      if (!is_ipv4(s.substr(start))) return false;
      groups += 2;
      i = s.size();
      break;
    }
    std::size_t len = i - start;
    if (len == 0 || len > 4) return false;
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;
    }
  }
  return compressed ? groups < 8 : groups == 8;
}

constexpr uint32_t IDNA_OPTIONS = UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                  UIDNA_CHECK_CONTEXTO | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                  UIDNA_NONTRANSITIONAL_TO_UNICODE;

// UTS 46 admits some code points that IDNA 2008 disallows (symbols,
// punctuation and the exceptions of RFC 5892), so the Unicode form is
// checked again here.
bool idna2008_code_points(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (c < 0x80) continue;
    switch (c) {
      case 0x00DF: case 0x03C2: case 0x06FD: case 0x06FE: case 0x0F0B: case 0x3007:  // PVALID exceptions
      case 0x00B7: case 0x0375: case 0x05F3: case 0x05F4: case 0x30FB:  // CONTEXTO
      case 0x200C: case 0x200D:  // CONTEXTJ
        continue;
      case 0x0640: case 0x07FA: case 0x302E: case 0x302F: case 0x3031: case 0x3032: case 0x3033:
      case 0x3034: case 0x3035: case 0x303B:  // DISALLOWED exceptions
        return false;
      default:
        break;
    }
    switch (u_charType(c)) {
      case U_LOWERCASE_LETTER:
      case U_OTHER_LETTER:
      case U_MODIFIER_LETTER:
      case U_NON_SPACING_MARK:
      case U_COMBINING_SPACING_MARK:
      case U_DECIMAL_DIGIT_NUMBER:
        break;
      default:
        return false;
    }
  }
  return true;
}

const icu::IDNA* idna() {
  static std::once_flag once_formats;
  static std::unique_ptr<icu::IDNA> instance;
  std::call_once(once_formats, [] {
    UErrorCode status = U_ZERO_ERROR;
    instance.reset(icu::IDNA::createUTS46Instance(IDNA_OPTIONS, status));
    if (U_FAILURE(status)) instance.reset();
  });
  return instance.get();
}

bool idna_ok(std::string_view s, bool to_ascii) {
  const icu::IDNA* engine = idna();
  if (engine == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::IDNAInfo info;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
  if (to_ascii) {
    engine->nameToASCII_UTF8(piece, sink, info, status);
  } else {
    engine->nameToUnicodeUTF8(piece, sink, info, status);
  }
  if (U_FAILURE(status) || info.hasErrors()) return false;
  if (to_ascii) return true;
  return idna2008_code_points(out);
}

bool ascii_hostname_shape(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!alpha(c) && !digit(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

bool is_hostname(std::string_view s) {
  if (!ascii_hostname_shape(s)) return false;
  // Labels that claim to be A-labels must pass the IDNA rules.
  bool needs_idna = false;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
        label[2] == '-' && label[3] == '-') {
      needs_idna = true;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !needs_idna || idna_ok(s, false);
}

bool is_idn_hostname(std::string_view s) {
  if (s.empty() || s.size() > 1024) return false;
  // Every label separator needs a label after it.
  for (std::string_view dot : {".", "\u3002", "\uFF0E", "\uFF61"}) {
    if (s.ends_with(dot) || s.starts_with(dot)) return false;
  }
  for (unsigned char c : s) {
    if (c < 0x80 && !alpha(static_cast<char>(c)) && !digit(static_cast<char>(c)) && c != '-' && c != '.') return false;
  }
  return idna_ok(s, true) && idna_ok(s, false);
}

bool atext(unsigned char c, bool intl) {
  if (c >= 0x80) return intl;
  static constexpr std::string_view SPECIALS = "!#$%&'*+-/=?^_`{|}~";
  return alpha(static_cast<char>(c)) || digit(static_cast<char>(c)) || SPECIALS.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_email(std::string_view s, bool intl) {
  auto at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) return false;
  std::string_view local = s.substr(0, at);
  std::string_view domain = s.substr(at + 1);
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    for (std::size_t i = 1; i + 1 < local.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(local[i]);
      if (c == '\\') {
        ++i;
        continue;
      }
      if (c == '"' || c < 0x20 || c == 0x7f) return false;
    }
  } else {
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
    for (unsigned char c : local) {
      if (c != '.' && !atext(c, intl)) return false;
    }
  }
  if (domain.front() == '[' && domain.back() == ']') {
    std::string_view literal = domain.substr(1, domain.size() - 2);
    if (literal.starts_with("IPv6:")) return is_ipv6(literal.substr(5));
    return is_ipv4(literal);
  }
  return intl ? is_idn_hostname(domain) : is_hostname(domain);
}

bool unreserved(unsigned char c, bool iri) {
  if (c >= 0x80) return iri;
  return alpha(static_cast<char>(c)) || digit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Checks that every character of `s` is allowed, with `extra` characters
// beyond unreserved, sub-delims and percent escapes.
bool chars_ok(std::string_view s, std::string_view extra, bool iri) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !hexdig(s[i + 1]) || !hexdig(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (unreserved(c, iri) || sub_delim(static_cast<char>(c)) || extra.find(static_cast<char>(c)) != std::string_view::npos) {
      continue;
    }
    return false;
  }
  return true;
}

bool authority_ok(std::string_view a, bool iri) {
  auto at = a.rfind('@');
  if (at != std::string_view::npos) {
    if (!chars_ok(a.substr(0, at), ":", iri)) return false;
    a = a.substr(at + 1);
  }
  if (a.starts_with("[")) {
    auto close = a.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view literal = a.substr(1, close - 1);
    if (literal.empty()) return false;
    if (literal[0] == 'v' || literal[0] == 'V') {
      auto dot = literal.find('.');
      if (dot == std::string_view::npos || dot < 2) return false;
    } else if (!is_ipv6(literal)) {
      return false;
    }
    a = a.substr(close + 1);
    if (a.empty()) return true;
    if (a[0] != ':') return false;
    return a.size() == 1 || all_digits(a.substr(1));
  }
  auto colon = a.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = a.substr(colon + 1);
    if (!port.empty() && !all_digits(port)) return false;
    a = a.substr(0, colon);
  }
  return chars_ok(a, "", iri);
}

bool is_uri_like(std::string_view s, bool iri, bool allow_relative) {
  std::size_t colon = s.find(':');
  std::size_t stop = s.find_first_of("/?#");
  bool has_scheme = false;
  std::string_view rest = s;
  if (colon != std::string_view::npos && colon > 0 && (stop == std::string_view::npos || colon < stop)) {
    bool ok = alpha(s[0]);
    for (std::size_t k = 1; k < colon && ok; ++k) {
      ok = alpha(s[k]) || digit(s[k]) || s[k] == '+' || s[k] == '-' || s[k] == '.';
    }
    if (ok) {
      has_scheme = true;
      rest = s.substr(colon + 1);
    }
  }
  if (!has_scheme && !allow_relative) return false;
  std::string_view fragment, query;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (!chars_ok(fragment, ":@/?", iri)) return false;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    if (!chars_ok(query, ":@/?", iri)) return false;
  }
  std::string_view path = rest;
  if (rest.starts_with("//")) {
    auto end = rest.find('/', 2);
    std::string_view authority = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    if (!authority_ok(authority, iri)) return false;
    path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  } else if (!has_scheme) {
    // A relative path's first segment may not hold a colon.
    auto slash = path.find('/');
    if (path.substr(0, slash).find(':') != std::string_view::npos) return false;
  }
  return chars_ok(path, ":@/", iri);
}

// RFC 6570 templates: literals and "{operator? varspec, ...}" expressions.
bool is_uri_template(std::string_view s) {
  auto pct = [&](std::size_t i) { return i + 2 < s.size() && hexdig(s[i + 1]) && hexdig(s[i + 2]); };
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '{') {
      std::size_t close = s.find('}', i);
      if (close == std::string_view::npos) return false;
      std::string_view body = s.substr(i + 1, close - i - 1);
      if (!body.empty() && std::string_view("+#./;?&").find(body[0]) != std::string_view::npos) {
        body.remove_prefix(1);
      }
      if (body.empty()) return false;
      std::size_t start = 0;
      while (true) {
        std::size_t comma = body.find(',', start);
        std::string_view varspec = body.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                  : comma - start);
        std::size_t k = 0;
        bool need_char = true;
        while (k < varspec.size()) {
          char v = varspec[k];
          if (alpha(v) || digit(v) || v == '_') {
            ++k;
            need_char = false;
          } else if (v == '%' && k + 2 < varspec.size() && hexdig(varspec[k + 1]) && hexdig(varspec[k + 2])) {
            k += 3;
            need_char = false;
          } else if (v == '.' && !need_char) {
            ++k;
            need_char = true;
          } else {
            break;
          }
        }
        if (k == 0 || need_char) return false;
        std::string_view modifier = varspec.substr(k);
        if (!modifier.empty() && modifier != "*") {
          if (modifier[0] != ':') return false;
          std::string_view len = modifier.substr(1);
          if (len.empty() || len.size() > 4 || !all_digits(len) || len[0] == '0') return false;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      i = close + 1;
      continue;
    }
    if (c == '%') {
      if (!pct(i)) return false;
      i += 3;
      continue;
    }
    if (c < 0x20 || c == 0x7f || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '|' || c == '}') {
      return false;
    }
    ++i;
  }
  return true;
}

bool is_json_pointer(std::string_view s) {
  if (s.empty()) return true;
  if (s[0] != '/') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '~' && (i + 1 >= s.size() || (s[i + 1] != '0' && s[i + 1] != '1'))) return false;
  }
  return true;
}

bool is_relative_json_pointer(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && digit(s[i])) ++i;
  if (i == 0 || (i > 1 && s[0] == '0')) return false;
  std::string_view rest = s.substr(i);
  return rest == "#" || is_json_pointer(rest);
}

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !hexdig(s[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<bool> check_format(std::string_view format, std::string_view value) {
  if (format == "date-time") return is_date_time(value);
  if (format == "date") return is_date(value);
  if (format == "time") return is_time(value);
  if (format == "duration") return is_duration(value);
  if (format == "email") return is_email(value, false);
  if (format == "idn-email") return is_email(value, true);
  if (format == "hostname") return is_hostname(value);
  if (format == "idn-hostname") return is_idn_hostname(value);
  if (format == "ipv4") return is_ipv4(value);
  if (format == "ipv6") return is_ipv6(value);
  if (format == "uri") return is_uri_like(value, false, false);
  if (format == "uri-reference") return is_uri_like(value, false, true);
  if (format == "iri") return is_uri_like(value, true, false);
  if (format == "iri-reference") return is_uri_like(value, true, true);
  if (format == "uri-template") return is_uri_template(value);
  if (format == "json-pointer") return is_json_pointer(value);
  if (format == "relative-json-pointer") return is_relative_json_pointer(value);
  if (format == "uuid") return is_uuid(value);
  if (format == "regex") return EcmaRegex::compile(value).has_value();
  return std::nullopt;
}

}  // namespace jsonschema
