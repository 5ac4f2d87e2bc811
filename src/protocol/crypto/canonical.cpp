#include "protocol/crypto/canonical.h"

#include <limits>

#include "primitives/primitives.h"

namespace qor::protocol::crypto::canonical {
namespace {

constexpr std::uint64_t VAR_BYTES_MAX = std::numeric_limits<std::uint32_t>::max();

// Walks the fields once, handing each encoded piece to `sink`.
template <class Sink>
tl::expected<void, CanonicalError> encode(util::ByteView tag, std::span<const CanonicalField> fields, Sink&& sink) {
  sink(tag);
  for (const auto& f : fields) {
    std::uint8_t num[8];
    auto put_int = [&](int width) {
      for (int i = 0; i < width; ++i) num[i] = static_cast<std::uint8_t>(f.value() >> (8 * (width - 1 - i)));
      sink(util::ByteView(num, static_cast<std::size_t>(width)));
    };
    switch (f.kind()) {
      case CanonicalField::Kind::VarBytes: {
        auto n = static_cast<std::uint64_t>(f.bytes().size());
        if (n > VAR_BYTES_MAX) return tl::unexpected(CanonicalError{n, VAR_BYTES_MAX});
        for (int i = 0; i < 4; ++i) num[i] = static_cast<std::uint8_t>(n >> (8 * (3 - i)));
        sink(util::ByteView(num, 4));
        sink(f.bytes());
        break;
      }
      case CanonicalField::Kind::Raw:
      case CanonicalField::Kind::Bytes32:
      case CanonicalField::Kind::Bytes64:
        sink(f.bytes());
        break;
      case CanonicalField::Kind::U64: put_int(8); break;
      case CanonicalField::Kind::U32: put_int(4); break;
      case CanonicalField::Kind::U16: put_int(2); break;
      case CanonicalField::Kind::U8: put_int(1); break;
      case CanonicalField::Kind::Absent: sink(ABSENT_MARKER); break;
    }
  }
  return {};
}

}  // namespace

const std::array<std::uint8_t, 32> ABSENT_MARKER = {
    0x6e, 0x34, 0x0b, 0x9c, 0xff, 0xb3, 0x7a, 0x98, 0x9c, 0xa5, 0x44, 0xe6, 0xbb, 0x78, 0x0a, 0x2c,
    0x78, 0x90, 0x1d, 0x3f, 0xb3, 0x37, 0x38, 0x76, 0x85, 0x11, 0xa3, 0x06, 0x17, 0xaf, 0xa0, 0x1d};

std::string CanonicalError::message() const {
  return "VarBytes field too large: " + std::to_string(len) + " bytes, maximum encodable length is " +
         std::to_string(max) + " (u32::MAX)";
}

tl::expected<Digest, CanonicalError> canonical_hash(util::ByteView tag, std::span<const CanonicalField> fields) {
  primitives::Sha256 h;
  auto r = encode(tag, fields, [&](util::ByteView b) { h.update(b); });
  if (!r) return tl::unexpected(r.error());
  return h.finish();
}

tl::expected<Digest, CanonicalError> canonical_hash(util::ByteView tag, std::initializer_list<CanonicalField> fields) {
  return canonical_hash(tag, std::span<const CanonicalField>(fields.begin(), fields.size()));
}

tl::expected<util::Bytes, CanonicalError> canonical_hash_bytes(util::ByteView tag,
                                                               std::span<const CanonicalField> fields) {
  util::Bytes out;
  out.reserve(256);
  auto r = encode(tag, fields, [&](util::ByteView b) { out.insert(out.end(), b.begin(), b.end()); });
  if (!r) return tl::unexpected(r.error());
  return out;
}

tl::expected<util::Bytes, CanonicalError> canonical_hash_bytes(util::ByteView tag,
                                                               std::initializer_list<CanonicalField> fields) {
  return canonical_hash_bytes(tag, std::span<const CanonicalField>(fields.begin(), fields.size()));
}

}  // namespace qor::protocol::crypto::canonical
