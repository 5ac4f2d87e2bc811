#pragma once
// The one encoded form of a broadcast envelope: MessagePack, a map of its ten
// fields by name (or, under the positional setting, an array of them).
#include "protocol/crypto/broadcast.h"
#include "protocol/field_codecs/field_codecs.h"
#include "protocol/provenance/provenance_codec.h"
#include "record/record.h"

namespace qor::protocol::crypto::sender_keys::broadcast {

inline constexpr std::size_t MAX_CONTENT_BYTES = 524'288;

// The nonce: written as an array of its 12 byte values; read from a bin of
// any length or an array of integers, then refused unless 12 bytes long.
struct NonceCodec {
  static void write(msgpack::Writer& w, const Nonce12& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, Nonce12& out);
  static record::Json to_json(const Nonce12& v);
};

// Content of at most MAX_CONTENT_BYTES, refused on writing as on reading, so
// that nothing is written that no reader would take back.
struct ContentCodec {
  static void write(msgpack::Writer& w, const util::Bytes& v, const record::WriteOptions& o);
  static record::Status read(msgpack::Reader& r, util::Bytes& out) {
    return field_codecs::BoundedBytesCodec<MAX_CONTENT_BYTES>::read(r, out);
  }
  static record::Json to_json(const util::Bytes& v) {
    return field_codecs::BoundedBytesCodec<MAX_CONTENT_BYTES>::to_json(v);
  }
};

namespace detail {
struct EnvelopeFields : BroadcastEnvelope {
  static constexpr std::string_view record_name = "BroadcastEnvelope";
  static constexpr auto fields() {
    using record::field;
    using E = BroadcastEnvelope;
    return std::tuple{field("version", &E::version),
                      field("context_id", &E::context_id),
                      field("author_did", &E::author_did),
                      field("sequence", &E::sequence),
                      field("timestamp", &E::timestamp),
                      field("key_epoch", &E::key_epoch),
                      field("provenance", &E::provenance),
                      field("signature", &E::signature, field_codecs::Signature64Codec{}),
                      field("nonce", &E::nonce, NonceCodec{}),
                      field("encrypted_content", &E::encrypted_content, ContentCodec{})};
  }
};
}  // namespace detail

}  // namespace qor::protocol::crypto::sender_keys::broadcast

template <>
struct record::Codec<qor::protocol::crypto::sender_keys::broadcast::BroadcastEnvelope> {
  using T = qor::protocol::crypto::sender_keys::broadcast::BroadcastEnvelope;
  using F = qor::protocol::crypto::sender_keys::broadcast::detail::EnvelopeFields;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { write_record(w, F{v}, o); }
  static Status read(msgpack::Reader& r, T& out) {
    F f;
    if (auto s = read_record(r, f, F::record_name); !s) return s;
    out = std::move(static_cast<T&>(f));
    return {};
  }
  static Json to_json(const T& v) { return record_to_json(F{v}); }
};
