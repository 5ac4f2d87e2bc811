#include "protocol/envelope/padding.h"

namespace qor::protocol::envelope::padding {

tl::expected<util::Bytes, EnvelopeError> pad_to_bucket(util::ByteView payload) {
  std::size_t n = payload.size();
  if (n > MAX_PAYLOAD)
    return tl::unexpected(EnvelopeError::sizes(EnvelopeError::Kind::PayloadTooLarge, n, MAX_PAYLOAD));
  std::size_t bucket = BUCKET_SIZES.back();
  for (auto b : BUCKET_SIZES) {
    if (n + 4 <= b) {
      bucket = b;
      break;
    }
  }
  util::Bytes out(bucket, 0);
  std::copy(payload.begin(), payload.end(), out.begin());
  for (int i = 0; i < 4; ++i) out[bucket - 4 + i] = static_cast<std::uint8_t>(n >> (8 * (3 - i)));
  return out;
}

tl::expected<util::Bytes, EnvelopeError> strip_padding(util::ByteView padded) {
  if (padded.size() < 4)
    return tl::unexpected(EnvelopeError::with_text(EnvelopeError::Kind::InvalidPadding,
                                                   "padded data too short to contain length suffix"));
  std::size_t m = padded.size() - 4;
  std::uint64_t len = 0;
  for (int i = 0; i < 4; ++i) len = (len << 8) | padded[m + i];
  if (len > m)
    return tl::unexpected(EnvelopeError::with_text(
        EnvelopeError::Kind::InvalidPadding,
        "encoded length " + std::to_string(len) + " exceeds available data " + std::to_string(m)));
  return util::Bytes(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(len));
}

}  // namespace qor::protocol::envelope::padding
