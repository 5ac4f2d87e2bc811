#pragma once
// How error messages name a value that was met: "integer `5`",
// `string "abc"`, "floating point `1.5`", "boolean `true`".
#include <cstdint>
#include <string>
#include <string_view>

namespace msgpack {

std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_float(double v);
std::string describe_bool(bool v);
std::string describe_string(std::string_view s);  // the text quoted with escapes
// A text in double quotes with the escapes of debug output (\" \\ \n \t \u{1f}).
std::string quote_debug(std::string_view s);

}  // namespace msgpack
