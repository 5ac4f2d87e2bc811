#include "protocol/envelope/padding.h"

#include "bytes/cursor.h"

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
  util::ByteWriter w(bucket);
  w.raw(payload).zeros(bucket - 4 - n).u32(static_cast<std::uint32_t>(n));
  return std::move(w).take();
}

tl::expected<util::Bytes, EnvelopeError> strip_padding(util::ByteView padded) {
  util::ByteReader data(padded);
  util::ByteView suffix;
  std::uint32_t len = 0;
  if (!data.take_back(4, suffix) || !util::ByteReader(suffix).u32(len))
    return tl::unexpected(EnvelopeError::with_text(EnvelopeError::Kind::InvalidPadding,
                                                   "padded data too short to contain length suffix"));
  const std::size_t m = data.remaining();
  if (len > m)
    return tl::unexpected(EnvelopeError::with_text(
        EnvelopeError::Kind::InvalidPadding,
        "encoded length " + std::to_string(len) + " exceeds available data " + std::to_string(m)));
  return util::Bytes(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(len));
}

}  // namespace qor::protocol::envelope::padding
