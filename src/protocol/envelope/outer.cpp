#include "protocol/envelope/outer.h"

#include "common/log.h"
#include "msgpack/reader.h"
#include "msgpack/writer.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/envelope/records.h"
#include "record/record.h"

namespace qor::protocol::envelope::outer {

using K = EnvelopeError::Kind;
namespace fc = field_codecs;
static_assert(MAX_BLOB_LEN == fc::MAX_BOUNDED_BYTES);

tl::expected<OuterEnvelope, EnvelopeError> create_outer_envelope(util::ByteView routing_id,
                                                                 std::optional<util::ByteView> recipient_hint,
                                                                 std::uint32_t blob_ttl, util::Bytes encrypted_blob) {
  if (routing_id.size() != 32)
    return tl::unexpected(EnvelopeError::with_text(
        K::InvalidRoutingId, "routing_id must be 32 bytes, got " + std::to_string(routing_id.size())));
  if (recipient_hint && recipient_hint->size() != 32)
    return tl::unexpected(EnvelopeError::with_text(
        K::InvalidRecipientHint, "recipient_hint must be 32 bytes, got " + std::to_string(recipient_hint->size())));
  OuterEnvelope e;
  e.routing_id.assign(routing_id.begin(), routing_id.end());
  if (recipient_hint) e.recipient_hint = util::Bytes(recipient_hint->begin(), recipient_hint->end());
  e.blob_ttl = blob_ttl;
  e.encrypted_blob = std::move(encrypted_blob);
  return e;
}

tl::expected<util::Bytes, EnvelopeError> OuterEnvelope::to_bytes() const {
  auto bytes = record::to_msgpack(*this);
  if (!bytes) return tl::unexpected(EnvelopeError::with_text(K::SerializationFailed, bytes.error().message));
  return std::move(*bytes);
}

tl::expected<OuterEnvelope, EnvelopeError> OuterEnvelope::from_bytes(util::ByteView bytes) {
  if (bytes.size() > MAX_OUTER_ENVELOPE_LEN)
    return tl::unexpected(EnvelopeError::sizes(K::EnvelopeTooLarge, bytes.size(), MAX_OUTER_ENVELOPE_LEN));
  msgpack::Reader r(bytes);
  OuterEnvelope e;
  if (auto s = record::read_msgpack(r, e); !s) return tl::unexpected(EnvelopeError::with_text(K::DeserializationFailed, s.error().message));
  if ((e.version >> 8) != 1) return tl::unexpected(EnvelopeError::unsupported_version(e.version));
  auto minor = static_cast<std::uint8_t>(e.version & 0xff);
  if (minor != 0)
    log::warn("qor_protocol::envelope::outer",
              "outer envelope minor version mismatch — operating in degraded mode",
              {{"wire_version", version_hex(e.version)}, {"local_version", version_hex(OUTER_VERSION)},
               {"local_minor", std::uint64_t{0}}, {"remote_minor", std::uint64_t{minor}}});
  e.negotiation = VersionNegotiation{minor != 0, 0, minor};
  return e;
}

}  // namespace qor::protocol::envelope::outer
