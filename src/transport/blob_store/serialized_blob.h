#pragma once
// The persisted record of one blob in the embedded store's "blobs" table.
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "record/record.h"
#include "transport/blob_store/blob_storage.h"

namespace qor::transport::native {

// The blob bytes are always written as a MessagePack bin (the ids as arrays of
// integers); reading takes a bin or an array of integers.
struct BinBytes {
  static void write(msgpack::Writer& w, const util::Bytes& v, const record::WriteOptions&) { w.bin(v); }
  static record::Status read(msgpack::Reader& r, util::Bytes& out) { return record::Codec<util::Bytes>::read(r, out); }
  static record::Json to_json(const util::Bytes& v) { return record::Codec<util::Bytes>::to_json(v); }
};

struct SerializedBlob {
  Id32 routing_id{};
  Id32 blob_id{};
  std::optional<Id32> recipient_hint;
  std::uint32_t blob_ttl = 0;
  std::uint64_t stored_at = 0;
  std::uint64_t expires_at = 0;
  util::Bytes blob;

  bool operator==(const SerializedBlob&) const = default;

  static constexpr std::string_view record_name = "SerializedBlob";
  static constexpr auto fields() {
    return std::tuple{record::field("routing_id", &SerializedBlob::routing_id),
                      record::field("blob_id", &SerializedBlob::blob_id),
                      record::field("recipient_hint", &SerializedBlob::recipient_hint),
                      record::field("blob_ttl", &SerializedBlob::blob_ttl),
                      record::field("stored_at", &SerializedBlob::stored_at),
                      record::field("expires_at", &SerializedBlob::expires_at),
                      record::field("blob", &SerializedBlob::blob, BinBytes{})};
  }
};

// Positional MessagePack array of seven elements, ids as arrays of 32 integers.
tl::expected<util::Bytes, std::string> encode_serialized_blob(const SerializedBlob& record);
// Reads the array form or the map form keyed by field names.
tl::expected<SerializedBlob, std::string> decode_serialized_blob(util::ByteView bytes);

}  // namespace qor::transport::native
