#pragma once
// The canonical preimage every signed record is hashed over: an ASCII domain
// tag followed by typed fields, each written in one fixed way.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

namespace qor::protocol::crypto::canonical {

// One field of a preimage. Borrows its bytes from the caller.
class CanonicalField {
 public:
  enum class Kind { VarBytes, Raw, Bytes32, Bytes64, U64, U32, U16, U8, Absent };

  static CanonicalField var_bytes(util::ByteView b) { return {Kind::VarBytes, b, 0}; }
  static CanonicalField var_bytes(std::string_view s) { return {Kind::VarBytes, util::as_bytes(s), 0}; }
  static CanonicalField raw(util::ByteView b) { return {Kind::Raw, b, 0}; }
  static CanonicalField bytes32(std::span<const std::uint8_t, 32> b) { return {Kind::Bytes32, b, 0}; }
  static CanonicalField bytes64(std::span<const std::uint8_t, 64> b) { return {Kind::Bytes64, b, 0}; }
  static CanonicalField u64(std::uint64_t v) { return {Kind::U64, {}, v}; }
  static CanonicalField u32(std::uint32_t v) { return {Kind::U32, {}, v}; }
  static CanonicalField u16(std::uint16_t v) { return {Kind::U16, {}, v}; }
  static CanonicalField u8(std::uint8_t v) { return {Kind::U8, {}, v}; }
  static CanonicalField absent() { return {Kind::Absent, {}, 0}; }

  Kind kind() const { return kind_; }
  util::ByteView bytes() const { return bytes_; }
  std::uint64_t value() const { return value_; }

 private:
  CanonicalField(Kind k, util::ByteView b, std::uint64_t v) : kind_(k), bytes_(b), value_(v) {}
  Kind kind_;
  util::ByteView bytes_;
  std::uint64_t value_;
};

// SHA-256 of the single byte 0x00: stands in for an absent optional value.
extern const std::array<std::uint8_t, 32> ABSENT_MARKER;

struct CanonicalError {
  // The one case, VarBytesTooLarge.
  std::uint64_t len;
  std::uint64_t max;
  std::string message() const;
};

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 over tag || fields, streamed (no preimage buffer).
tl::expected<Digest, CanonicalError> canonical_hash(util::ByteView tag, std::span<const CanonicalField> fields);
tl::expected<Digest, CanonicalError> canonical_hash(util::ByteView tag, std::initializer_list<CanonicalField> fields);
// The preimage itself, for records signed over their full canonical bytes.
tl::expected<util::Bytes, CanonicalError> canonical_hash_bytes(util::ByteView tag,
                                                               std::span<const CanonicalField> fields);
tl::expected<util::Bytes, CanonicalError> canonical_hash_bytes(util::ByteView tag,
                                                               std::initializer_list<CanonicalField> fields);

}  // namespace qor::protocol::crypto::canonical
