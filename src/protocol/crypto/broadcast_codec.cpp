#include "protocol/crypto/broadcast_codec.h"

namespace qor::protocol::crypto::sender_keys::broadcast {

void NonceCodec::write(msgpack::Writer& w, const Nonce12& v, const record::WriteOptions&) {
  w.array_header(v.size());
  for (auto b : v) w.uint(b);
}

record::Status NonceCodec::read(msgpack::Reader& r, Nonce12& out) {
  util::Bytes bytes;
  using field_codecs::Accept;
  if (auto s = field_codecs::read_flexible_bytes(r, bytes, Accept::Bin | Accept::Array, std::nullopt, "a byte array");
      !s) {
    return s;
  }
  if (bytes.size() != out.size()) {
    return record::fail(record::custom("expected 12-byte nonce, got " + std::to_string(bytes.size()) + " bytes"));
  }
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return {};
}

record::Json NonceCodec::to_json(const Nonce12& v) { return record::Codec<Nonce12>::to_json(v); }

void ContentCodec::write(msgpack::Writer& w, const util::Bytes& v, const record::WriteOptions& o) {
  if (v.size() > MAX_CONTENT_BYTES) {
    w.fail(record::custom("binary field exceeds " + std::to_string(MAX_CONTENT_BYTES) + " byte limit (got " +
                          std::to_string(v.size()) + " bytes)"));
    return;
  }
  field_codecs::BoundedBytesCodec<MAX_CONTENT_BYTES>::write(w, v, o);
}

}  // namespace qor::protocol::crypto::sender_keys::broadcast
