#pragma once
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

namespace util {

// Lower-case hexadecimal.
std::string hex_encode(ByteView data);
// Accepts upper and lower case; refuses odd lengths and non-hex characters.
tl::expected<Bytes, std::string> hex_decode(std::string_view text);

}  // namespace util
