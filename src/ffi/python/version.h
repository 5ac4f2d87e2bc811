#pragma once
#include <string_view>

namespace qor::ffi {
inline constexpr std::string_view VERSION = "0.1.0";
}
