#pragma once
// The secret part of an invitation bundle: the context metadata key and an
// optional sender-key seed. Both are wiped when released, and so is whatever
// was read of them when reading fails.
//
// Written as arrays of small integers (never bin): the key as exactly 32, the
// seed as nil or any number. Readers also take a bin of exactly 32 bytes for
// the key and a bin for the seed.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "bytes/secret_bytes.h"
#include "protocol/crypto/sender_keys.h"
#include "record/record.h"

namespace qor::protocol::context::invitation_bundle {

// 32 key bytes wiped on release and on replacement.
using MetadataKey = crypto::sender_keys::SenderKey;

struct MetadataKeyCodec {
  static void write(msgpack::Writer& w, const MetadataKey& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, MetadataKey& out);
  static record::Json to_json(const MetadataKey& v);
  static record::Status read_json(jsonio::Reader& r, MetadataKey& out);
};

struct SeedCodec {
  static void write(msgpack::Writer& w, const std::optional<util::SecretBytes>& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, std::optional<util::SecretBytes>& out);
  static record::Json to_json(const std::optional<util::SecretBytes>& v);
  static record::Status read_json(jsonio::Reader& r, std::optional<util::SecretBytes>& out);
};

struct InvitationKeyMaterial {
  MetadataKey context_metadata_key;
  std::optional<util::SecretBytes> sender_key_seed;  // absent when the inviter gives none

  bool operator==(const InvitationKeyMaterial& o) const;
  static constexpr std::string_view record_name = "InvitationKeyMaterial";
  static constexpr auto fields() {
    using K = InvitationKeyMaterial;
    return std::tuple{record::field("context_metadata_key", &K::context_metadata_key, MetadataKeyCodec{}),
                      record::field("sender_key_seed", &K::sender_key_seed, SeedCodec{}, record::DEFAULT)};
  }
};

}  // namespace qor::protocol::context::invitation_bundle
