#include "protocol/invitation/key_material.h"

namespace qor::protocol::context::invitation_bundle {

namespace {
using KeyArray = std::array<std::uint8_t, 32>;

struct KeyWiper {
  KeyArray& bytes;
  ~KeyWiper() { util::secure_wipe(bytes.data(), bytes.size()); }
};
struct BytesWiper {
  util::Bytes& bytes;
  ~BytesWiper() { util::secure_wipe(bytes.data(), bytes.capacity()); }
};

record::Json byte_array(util::ByteView bytes) {
  record::Json j = record::Json::array();
  for (std::uint8_t b : bytes) j.push_back(b);
  return j;
}
}  // namespace

bool InvitationKeyMaterial::operator==(const InvitationKeyMaterial& o) const {
  if (!(context_metadata_key == o.context_metadata_key)) return false;
  if (sender_key_seed.has_value() != o.sender_key_seed.has_value()) return false;
  return !sender_key_seed || *sender_key_seed == *o.sender_key_seed;
}

void MetadataKeyCodec::write(msgpack::Writer& w, const MetadataKey& v, const record::WriteOptions&) {
  w.array_header(v.bytes().size());
  for (std::uint8_t b : v.bytes()) w.uint(b);
}

record::Status MetadataKeyCodec::read(msgpack::Reader& r, MetadataKey& out) {
  KeyArray tmp{};
  KeyWiper wipe{tmp};
  if (auto s = record::Codec<KeyArray>::read(r, tmp); !s) return s;
  out = MetadataKey(tmp);
  return {};
}

record::Json MetadataKeyCodec::to_json(const MetadataKey& v) { return byte_array(v.view()); }

record::Status MetadataKeyCodec::read_json(jsonio::Reader& r, MetadataKey& out) {
  KeyArray tmp{};
  KeyWiper wipe{tmp};
  if (auto s = record::Codec<KeyArray>::read_json(r, tmp); !s) return s;
  out = MetadataKey(tmp);
  return {};
}

void SeedCodec::write(msgpack::Writer& w, const std::optional<util::SecretBytes>& v, const record::WriteOptions&) {
  if (!v) return w.nil();
  w.array_header(v->size());
  for (std::uint8_t b : v->view()) w.uint(b);
}

record::Status SeedCodec::read(msgpack::Reader& r, std::optional<util::SecretBytes>& out) {
  auto m = r.peek();
  if (!m) return record::fail(m.error());
  if (*m == msgpack::marker::NIL) {
    (void)r.read_nil();
    out.reset();
    return {};
  }
  util::Bytes tmp;
  BytesWiper wipe{tmp};
  if (auto s = record::Codec<util::Bytes>::read(r, tmp); !s) return s;
  out = util::SecretBytes(util::ByteView(tmp));
  return {};
}

record::Json SeedCodec::to_json(const std::optional<util::SecretBytes>& v) {
  return v ? byte_array(v->view()) : record::Json(nullptr);
}

record::Status SeedCodec::read_json(jsonio::Reader& r, std::optional<util::SecretBytes>& out) {
  auto k = r.peek();
  if (!k) return record::fail(k.error());
  if (*k == jsonio::Kind::Null) {
    out.reset();
    return r.read_null();
  }
  util::Bytes tmp;
  BytesWiper wipe{tmp};
  if (auto s = record::Codec<util::Bytes>::read_json(r, tmp); !s) return s;
  out = util::SecretBytes(util::ByteView(tmp));
  return {};
}

}  // namespace qor::protocol::context::invitation_bundle
