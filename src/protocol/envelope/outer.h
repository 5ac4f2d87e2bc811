#pragma once
// The routing layer of every relayed message: routing id, optional recipient
// hint, blob time to live and the sealed message, as one MessagePack map.
#include <array>
#include <cstdint>
#include <optional>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/envelope/error.h"
#include "protocol/envelope/inner.h"

namespace qor::protocol::envelope::outer {

inline constexpr std::uint16_t OUTER_VERSION = 0x0100;
inline constexpr std::size_t MAX_OUTER_ENVELOPE_LEN = 589'824;
inline constexpr std::size_t MAX_BLOB_LEN = 524'288;

struct VersionNegotiation {
  bool degraded = false;
  std::uint8_t local_minor = 0;
  std::uint8_t remote_minor = 0;
  bool operator==(const VersionNegotiation&) const = default;
};

struct OuterEnvelope {
  std::uint16_t version = OUTER_VERSION;
  util::Bytes routing_id;
  std::optional<util::Bytes> recipient_hint;
  std::uint32_t blob_ttl = 0;
  util::Bytes encrypted_blob;
  inner::Extensions extensions;
  std::optional<VersionNegotiation> negotiation;  // not on the wire

  tl::expected<util::Bytes, EnvelopeError> to_bytes() const;
  static tl::expected<OuterEnvelope, EnvelopeError> from_bytes(util::ByteView bytes);
  bool operator==(const OuterEnvelope&) const = default;

  // Field table and reading rules: protocol/envelope/records.h.
  static constexpr std::string_view record_name = "OuterEnvelope";
  static constexpr auto fields();
  static constexpr record::Rules rules();
  static constexpr auto unknown_entries = &OuterEnvelope::extensions;
};

tl::expected<OuterEnvelope, EnvelopeError> create_outer_envelope(util::ByteView routing_id,
                                                                 std::optional<util::ByteView> recipient_hint,
                                                                 std::uint32_t blob_ttl, util::Bytes encrypted_blob);

}  // namespace qor::protocol::envelope::outer
