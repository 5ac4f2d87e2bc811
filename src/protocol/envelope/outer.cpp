#include "protocol/envelope/outer.h"

#include "common/log.h"
#include "msgpack/reader.h"
#include "msgpack/writer.h"
#include "protocol/envelope/wire.h"
#include "protocol/codec/field_codecs.h"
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
  msgpack::Writer w;
  w.map_header(4 + (recipient_hint ? 1 : 0) + extensions.size());
  w.str("version");
  w.uint(version);
  w.str("routing_id");
  w.bin(routing_id);
  if (recipient_hint) {
    w.str("recipient_hint");
    w.array_header(recipient_hint->size());
    for (auto b : *recipient_hint) w.uint(b);
  }
  w.str("blob_ttl");
  w.uint(blob_ttl);
  w.str("encrypted_blob");
  w.bin(encrypted_blob);
  wire::write_extensions(w, extensions);
  if (!w.ok()) return tl::unexpected(EnvelopeError::with_text(K::SerializationFailed, w.error()->message));
  return w.take();
}

namespace {

constexpr std::array<std::string_view, 5> NAMES = {"version", "routing_id", "recipient_hint", "blob_ttl",
                                                   "encrypted_blob"};

record::Status decode(msgpack::Reader& r, OuterEnvelope& e) {
  auto read_field = [&](std::size_t idx) -> record::Status {
    record::Status s;
    switch (idx) {
      case 0: s = record::Codec<std::uint16_t>::read(r, e.version); break;
      case 1: s = fc::read_flexible_bytes(r, e.routing_id, fc::ANY_BYTES, "a byte string"); break;
      case 2:
        if (r.peek() == msgpack::marker::NIL) {
          s = r.read_nil();
          e.recipient_hint.reset();
        } else {
          util::Bytes hint;
          s = fc::read_flexible_bytes(r, hint, static_cast<unsigned>(fc::Accept::Array), "a sequence");
          if (s) e.recipient_hint = std::move(hint);
        }
        break;
      case 3: s = record::Codec<std::uint32_t>::read(r, e.blob_ttl); break;
      default: s = fc::bounded_bytes_codec::read(r, e.encrypted_blob); break;
    }
    return s;
  };
  return wire::read_envelope_map(r, "struct OuterEnvelope", NAMES, {1, 3, 4}, e.extensions, read_field);
}

}  // namespace

tl::expected<OuterEnvelope, EnvelopeError> OuterEnvelope::from_bytes(util::ByteView bytes) {
  if (bytes.size() > MAX_OUTER_ENVELOPE_LEN)
    return tl::unexpected(EnvelopeError::sizes(K::EnvelopeTooLarge, bytes.size(), MAX_OUTER_ENVELOPE_LEN));
  msgpack::Reader r(bytes);
  OuterEnvelope e;
  if (auto s = decode(r, e); !s) return tl::unexpected(EnvelopeError::with_text(K::DeserializationFailed, s.error().message));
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
