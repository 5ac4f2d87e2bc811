#pragma once
// Reading what a custody provider written in another language hands back:
// key ids as decimal text, pseudonym results, fixed 32-byte secrets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "platform/key_custody.h"

namespace qor::ffi::common::custody_parse {

// Decimal digits with at most one leading '+', value at most 2^64 - 1;
// leading zeros are accepted, nothing else is.
std::optional<std::uint64_t> parse_handle(std::string_view text);

// 32-byte public key followed by the new key id as UTF-8 decimal text.
// Errors name `method` as the provider method.
platform::Result<platform::PseudonymKeypair> unpack_pseudonym(util::ByteView bytes, std::string_view method);

// Exactly 32 bytes, or "KeyCustodyProvider.{label} returned {n} bytes, expected 32".
platform::Result<void> expect_32(util::ByteView bytes, std::string_view label);

// A key id returned by generate_keypair.
platform::Result<platform::KeyHandle> handle_from_text(std::string_view text, std::string_view method);

}  // namespace qor::ffi::common::custody_parse
