#include "jcs/jcs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bytes/utf8.h"

namespace jcs {

namespace {

const char* const kNonFinite = "NaN and +/-Infinity are not permitted in JSON";

// UTF-16 code units of valid UTF-8 text.
std::u16string utf16(std::string_view s) {
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = util::decode_utf8_char(s, i);
    if (!c) break;  // checked before: never reached
    char32_t cp = c->code;
    i += c->length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

bool write_string(std::string& out, std::string_view s, std::string& error) {
  if (!util::is_utf8(s)) {
    error = "invalid UTF-8 in a JSON string";
    return false;
  }
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return true;
}

template <class J>
bool write_value(std::string& out, const J& v, std::string& error) {
  using t = nlohmann::json::value_t;
  switch (v.type()) {
    case t::null: out += "null"; return true;
    case t::boolean: out += v.template get<bool>() ? "true" : "false"; return true;
    case t::number_unsigned:
      out += format_number(static_cast<double>(v.template get<std::uint64_t>()));
      return true;
    case t::number_integer:
      out += format_number(static_cast<double>(v.template get<std::int64_t>()));
      return true;
    case t::number_float: {
      double d = v.template get<double>();
      if (!std::isfinite(d)) {
        error = kNonFinite;
        return false;
      }
      out += format_number(d);
      return true;
    }
    case t::string: return write_string(out, v.template get_ref<const std::string&>(), error);
    case t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (!write_value(out, e, error)) return false;
      }
      out += ']';
      return true;
    }
    case t::object: {
      struct Member {
        std::u16string order;
        const std::string* name;
        const J* value;
      };
      std::vector<Member> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!util::is_utf8(it.key())) {
          error = "invalid UTF-8 in a JSON string";
          return false;
        }
        members.push_back(Member{utf16(it.key()), &it.key(), &it.value()});
      }
      std::sort(members.begin(), members.end(),
                [](const Member& a, const Member& b) { return a.order < b.order; });
      out += '{';
      bool first = true;
      for (const auto& m : members) {
        if (!first) out += ',';
        first = false;
        if (!write_string(out, *m.name, error)) return false;
        out += ':';
        if (!write_value(out, *m.value, error)) return false;
      }
      out += '}';
      return true;
    }
    case t::binary: error = "key must be a string"; return false;
    case t::discarded: break;
  }
  error = "a discarded value has no JSON form";
  return false;
}

template <class J>
tl::expected<std::string, std::string> canonical(const J& value) {
  std::string out, error;
  if (!write_value(out, value, error)) return tl::unexpected(error);
  return out;
}

}  // namespace

std::string format_number(double v) {
  if (v == 0) return "0";  // also -0
  std::string sign = v < 0 ? "-" : "";
  v = std::fabs(v);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  int k = static_cast<int>(digits.size());
  int n = exp + 1;  // the decimal point sits after n digits
  std::string out;
  if (k <= n && n <= 21) {
    out = digits + std::string(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out = digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  } else {
    int e10 = n - 1;
    std::string mant = k == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
    out = mant + "e" + (e10 < 0 ? "-" : "+") + std::to_string(std::abs(e10));
  }
  return sign + out;
}

tl::expected<std::string, std::string> to_string(const nlohmann::ordered_json& value) {
  return canonical(value);
}
tl::expected<std::string, std::string> to_string(const nlohmann::json& value) { return canonical(value); }

tl::expected<util::Bytes, std::string> to_vec(const nlohmann::ordered_json& value) {
  return canonical(value).map([](const std::string& s) { return util::to_bytes(s); });
}
tl::expected<util::Bytes, std::string> to_vec(const nlohmann::json& value) {
  return canonical(value).map([](const std::string& s) { return util::to_bytes(s); });
}

}  // namespace jcs
