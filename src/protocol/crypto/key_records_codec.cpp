#include "protocol/crypto/key_records_codec.h"

namespace record {

Status Codec<qor::protocol::crypto::sender_keys::SenderKey>::read(msgpack::Reader& r, T& out) {
  Raw raw{};
  if (auto s = Codec<Raw>::read(r, raw); !s) return s;
  out = T(raw);
  raw.fill(0);
  return {};
}

Status Codec<qor::protocol::crypto::access_keys::AccessKey>::read(msgpack::Reader& r, T& out) {
  F f;
  if (auto s = read_record(r, f, F::record_name); !s) return s;
  out = static_cast<const T&>(f);
  return {};
}

Status Codec<qor::protocol::crypto::access_keys::AccessKeyStore>::read(msgpack::Reader& r, T& out) {
  F f;
  if (auto s = read_record(r, f, F::record_name); !s) return s;
  out.keys() = std::move(f.keys);
  return {};
}

Status Codec<qor::protocol::crypto::sender_keys::SenderKey>::read_json(jsonio::Reader& r, T& out) {
  Raw raw{};
  if (auto s = Codec<Raw>::read_json(r, raw); !s) return s;
  out = T(raw);
  raw.fill(0);
  return {};
}

Status Codec<qor::protocol::crypto::access_keys::AccessKey>::read_json(jsonio::Reader& r, T& out) {
  F f;
  if (auto s = read_record_json(r, f, F::record_name); !s) return s;
  out = static_cast<const T&>(f);
  return {};
}

Status Codec<qor::protocol::crypto::access_keys::AccessKeyStore>::read_json(jsonio::Reader& r, T& out) {
  F f;
  if (auto s = read_record_json(r, f, F::record_name); !s) return s;
  out.keys() = std::move(f.keys);
  return {};
}

}  // namespace record
