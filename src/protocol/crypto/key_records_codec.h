#pragma once
// Encoded forms of persisted key records: a sender key is exactly its 32
// bytes (an array of 32 integers, or a 32-byte bin); an access key is a
// record of four fields; an access-key store is one field "keys", always a
// map of maps whatever the record form.
#include "protocol/crypto/access_keys.h"
#include "protocol/crypto/sender_keys.h"
#include "record/record.h"

namespace qor::protocol::crypto::detail {

struct AccessKeyFields : access_keys::AccessKey {
  static constexpr std::string_view record_name = "AccessKey";
  static constexpr auto fields() {
    using A = access_keys::AccessKey;
    return std::tuple{record::field("key", &A::key), record::field("context_id", &A::context_id),
                      record::field("member_did", &A::member_did), record::field("epoch", &A::epoch)};
  }
};

struct AccessKeyStoreFields {
  access_keys::AccessKeyStore::Keys keys;
  static constexpr std::string_view record_name = "AccessKeyStore";
  static constexpr auto fields() { return std::tuple{record::field("keys", &AccessKeyStoreFields::keys)}; }
};

}  // namespace qor::protocol::crypto::detail

template <>
struct record::Codec<qor::protocol::crypto::sender_keys::SenderKey> {
  using T = qor::protocol::crypto::sender_keys::SenderKey;
  using Raw = std::array<std::uint8_t, 32>;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { Codec<Raw>::write(w, v.bytes(), o); }
  static Status read(msgpack::Reader& r, T& out);
  static Json to_json(const T& v) { return Codec<Raw>::to_json(v.bytes()); }
  static Status read_json(jsonio::Reader& r, T& out);
};

template <>
struct record::Codec<qor::protocol::crypto::access_keys::AccessKey> {
  using T = qor::protocol::crypto::access_keys::AccessKey;
  using F = qor::protocol::crypto::detail::AccessKeyFields;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { write_record(w, F{v}, o); }
  static Status read(msgpack::Reader& r, T& out);
  static Json to_json(const T& v) { return record_to_json(F{v}); }
  static Status read_json(jsonio::Reader& r, T& out);
};

template <>
struct record::Codec<qor::protocol::crypto::access_keys::AccessKeyStore> {
  using T = qor::protocol::crypto::access_keys::AccessKeyStore;
  using F = qor::protocol::crypto::detail::AccessKeyStoreFields;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { write_record(w, F{v.keys()}, o); }
  static Status read(msgpack::Reader& r, T& out);
  static Json to_json(const T& v) { return record_to_json(F{v.keys()}); }
  static Status read_json(jsonio::Reader& r, T& out);
};
