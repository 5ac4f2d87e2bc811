#pragma once
// base58btc: the Bitcoin alphabet, leading zero bytes written as '1'.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

namespace base58 {

inline constexpr std::string_view ALPHABET =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string encode(util::ByteView data);

// Error text: "invalid character 'c' at position i" for the first byte outside
// the alphabet.
tl::expected<util::Bytes, std::string> decode(std::string_view text);

}  // namespace base58
