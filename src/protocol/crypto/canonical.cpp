#include "protocol/crypto/canonical.h"

#include <limits>

#include "bytes/cursor.h"
#include "primitives/primitives.h"

namespace qor::protocol::crypto::canonical {
namespace {

constexpr std::uint64_t VAR_BYTES_MAX = std::numeric_limits<std::uint32_t>::max();

tl::expected<util::Bytes, CanonicalError> encode(util::ByteView tag, std::span<const CanonicalField> fields) {
  util::ByteWriter w(256);
  w.raw(tag);
  for (const auto& f : fields) {
    switch (f.kind()) {
      case CanonicalField::Kind::VarBytes: {
        auto n = static_cast<std::uint64_t>(f.bytes().size());
        if (n > VAR_BYTES_MAX) return tl::unexpected(CanonicalError{n, VAR_BYTES_MAX});
        w.u32_prefixed(f.bytes());
        break;
      }
      case CanonicalField::Kind::Raw:
      case CanonicalField::Kind::Bytes32:
      case CanonicalField::Kind::Bytes64:
        w.raw(f.bytes());
        break;
      case CanonicalField::Kind::U64: w.u64(f.value()); break;
      case CanonicalField::Kind::U32: w.u32(static_cast<std::uint32_t>(f.value())); break;
      case CanonicalField::Kind::U16: w.u16(static_cast<std::uint16_t>(f.value())); break;
      case CanonicalField::Kind::U8: w.u8(static_cast<std::uint8_t>(f.value())); break;
      case CanonicalField::Kind::Absent: w.raw(ABSENT_MARKER); break;
    }
  }
  return std::move(w).take();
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
  auto bytes = encode(tag, fields);
  if (!bytes) return tl::unexpected(bytes.error());
  return primitives::sha256(*bytes);
}

tl::expected<Digest, CanonicalError> canonical_hash(util::ByteView tag, std::initializer_list<CanonicalField> fields) {
  return canonical_hash(tag, std::span<const CanonicalField>(fields.begin(), fields.size()));
}

tl::expected<util::Bytes, CanonicalError> canonical_hash_bytes(util::ByteView tag,
                                                               std::span<const CanonicalField> fields) {
  return encode(tag, fields);
}

tl::expected<util::Bytes, CanonicalError> canonical_hash_bytes(util::ByteView tag,
                                                               std::initializer_list<CanonicalField> fields) {
  return canonical_hash_bytes(tag, std::span<const CanonicalField>(fields.begin(), fields.size()));
}

}  // namespace qor::protocol::crypto::canonical
