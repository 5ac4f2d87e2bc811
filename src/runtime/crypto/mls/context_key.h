#pragma once
// How contexts are named inside the crypto provider: 32 bytes in its maps,
// 64 lower-case hex digits inside the sender-key store and HPKE labels.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes/bytes.h"

namespace qor::runtime::crypto::mls {

using ContextId = std::array<std::uint8_t, 32>;

// 64 lower-case hex digits of the id.
std::string context_key(const ContextId& id);

// A text id to its 32 bytes: 64 lower-case hex digits decode directly, any
// other text is hashed (SHA-256 of its bytes).
ContextId context_id_to_bytes(std::string_view context_id);

}  // namespace qor::runtime::crypto::mls
