#pragma once
// z-base-32, the human-oriented base-32 alphabet: five bits per character,
// most significant bit first, no fill character.
#include <optional>
#include <string>
#include <string_view>

#include "bytes/bytes.h"

namespace zbase32 {

inline constexpr std::string_view ALPHABET = "ybndrfg8ejkmcpqxot1uwisza345h769";

// ceil(8n/5) characters; the last character's unused low bits are zero.
std::string encode(util::ByteView data);

// Decodes n characters to floor(5n/8) bytes (trailing bits beyond the last
// whole byte are dropped). Lower-case alphabet only; any other byte gives
// nothing.
std::optional<util::Bytes> decode(std::string_view text);

}  // namespace zbase32
