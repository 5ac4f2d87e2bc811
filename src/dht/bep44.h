#pragma once
// BEP 44 mutable items without salt: the bytes an item's signature covers and
// the strict check of that signature. Values are opaque bytes here.
#include <array>
#include <cstdint>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "dht/dht_error.h"

namespace qor::dht {

using ItemKey = std::array<std::uint8_t, 32>;
using ItemSignature = std::array<std::uint8_t, 64>;

// "3:seqi{seq}e1:v{len}:{value}": the bencoded dictionary body of seq and v.
util::Bytes bep44_signable(util::ByteView value, std::uint64_t seq);

// Strict Ed25519 (canonical S, no small-order key or R) over the signable
// form. Fails with SignatureVerification carrying "invalid public key: ..." or
// "signature verification failed: ...".
tl::expected<void, DhtError> verify_bep44_signature(const ItemKey& public_key, const ItemSignature& signature,
                                                   util::ByteView value, std::uint64_t seq);

}  // namespace qor::dht
