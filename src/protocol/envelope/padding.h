#pragma once
// Pads payloads to one of six fixed sizes so their length leaks only the bucket.
#include <array>
#include <cstddef>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/envelope/error.h"

namespace qor::protocol::envelope::padding {

inline constexpr std::array<std::size_t, 6> BUCKET_SIZES = {256, 1024, 4096, 16384, 65536, 262144};
inline constexpr std::size_t MAX_PAYLOAD = 262144 - 4;

// payload || zeros || u32 big-endian payload length, exactly one bucket long.
tl::expected<util::Bytes, EnvelopeError> pad_to_bucket(util::ByteView payload);
// Reads the trailer and copies out that many leading bytes; checks nothing else.
tl::expected<util::Bytes, EnvelopeError> strip_padding(util::ByteView padded);

}  // namespace qor::protocol::envelope::padding
