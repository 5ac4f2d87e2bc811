#pragma once
// The field tables of the envelope records, by which lib/record reads and
// writes them: maps keyed by name only (a position is refused), unknown
// entries kept and written back after the known fields, a field left out
// taking the record's own default. Kept out of inner.h and outer.h so that
// their includers do not pull in the codec library. Internal to this component.
#include <array>
#include <string_view>

#include "did/did_codec.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/envelope/inner.h"
#include "protocol/envelope/outer.h"
#include "record/record.h"

namespace qor::protocol::envelope::detail {

// Message type names in wire order (the index is the enumerator's value).
inline constexpr std::array<std::string_view, 6> MESSAGE_TYPE_NAMES = {
    "Content", "Signaling", "KeyDistribution", "Recovery", "ConsistencyCheckpoint", "Heartbeat"};

// A message type by name (str or bin), by index, or as {name: nil}; written by name.
struct message_type_codec {
  static void write(msgpack::Writer& w, const inner::MessageType& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, inner::MessageType& out);
};

// Any byte string (bin, str bytes or an array of integers); written as bin.
struct routing_id_codec {
  static void write(msgpack::Writer& w, const util::Bytes& v, const record::WriteOptions&) { w.bin(v); }
  static record::Status read(msgpack::Reader& r, util::Bytes& out);
};

// Absent (nil) or an array of integers (also as bin or str bytes); written as
// an array of integers.
struct recipient_hint_codec {
  static void write(msgpack::Writer& w, const std::optional<util::Bytes>& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, std::optional<util::Bytes>& out);
};

}  // namespace qor::protocol::envelope::detail

namespace qor::protocol::envelope::inner {

constexpr record::Rules Provenance::rules() { return {.names_only = true}; }
constexpr auto Provenance::fields() {
  using P = Provenance;
  return std::tuple{
      record::field("source", &P::source),
      record::field("upstream_hash", &P::upstream_hash, field_codecs::bounded_string_opt_codec{},
                    record::SKIP_IF_ABSENT),
  };
}

constexpr record::Rules InnerEnvelope::rules() { return {.names_only = true, .map_only = true, .record_defaults = true}; }
constexpr auto InnerEnvelope::fields() {
  namespace fc = field_codecs;
  using E = InnerEnvelope;
  return std::tuple{
      record::field("version", &E::version, record::DEFAULT),
      record::field("context_id", &E::context_id, fc::bounded_string_codec{}),
      record::field("sender_did", &E::sender_did, fc::bounded_string_codec{}),
      record::field("epoch", &E::epoch),
      record::field("generation", &E::generation),
      record::field("sequence", &E::sequence),
      record::field("timestamp", &E::timestamp),
      record::field("message_type", &E::message_type, detail::message_type_codec{}, record::DEFAULT),
      record::field("payload_hash", &E::payload_hash, fc::hash_32_codec{}),
      record::field("payload", &E::payload, fc::bounded_bytes_codec{}),
      record::field("provenance", &E::provenance, record::SKIP_IF_ABSENT),
      record::field("provenance_hash", &E::provenance_hash, fc::hash_32_codec{}),
      record::field("signing_key_id", &E::signing_key_id, record::DEFAULT),
      record::field("signature", &E::signature, fc::signature_64_codec{}),
  };
}

}  // namespace qor::protocol::envelope::inner

namespace qor::protocol::envelope::outer {

constexpr record::Rules OuterEnvelope::rules() { return {.names_only = true, .map_only = true, .record_defaults = true}; }
constexpr auto OuterEnvelope::fields() {
  using E = OuterEnvelope;
  return std::tuple{
      record::field("version", &E::version, record::DEFAULT),
      record::field("routing_id", &E::routing_id, detail::routing_id_codec{}),
      record::field("recipient_hint", &E::recipient_hint, detail::recipient_hint_codec{}, record::SKIP_IF_ABSENT),
      record::field("blob_ttl", &E::blob_ttl),
      record::field("encrypted_blob", &E::encrypted_blob, field_codecs::bounded_bytes_codec{}),
  };
}

}  // namespace qor::protocol::envelope::outer
