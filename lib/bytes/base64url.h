#pragma once
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

namespace util {

// RFC 4648 section 5 alphabet, without padding.
std::string base64url_encode(ByteView data);
// Strict: refuses padding, characters outside the alphabet, a length of 1 mod 4
// and non-zero trailing bits, so every byte string has exactly one text form.
tl::expected<Bytes, std::string> base64url_decode(std::string_view text);

}  // namespace util
