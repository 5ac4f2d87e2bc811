#include "msgpack/describe.h"
#include "bytes/quote.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace msgpack {

std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_bool(bool v) { return std::string("boolean `") + (v ? "true" : "false") + "`"; }

std::string describe_float(double v) {
  std::string text;
  if (std::isnan(v)) {
    text = "NaN";
  } else if (std::isinf(v)) {
    text = v < 0 ? "-inf" : "inf";
  } else {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    text.assign(buf, r.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
  }
  return "floating point `" + text + "`";
}

std::string quote_debug(std::string_view s) { return util::debug_quoted(s); }

std::string describe_string(std::string_view s) { return "string " + quote_debug(s); }

}  // namespace msgpack
