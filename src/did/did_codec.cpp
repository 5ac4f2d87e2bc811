#include "did/did_codec.h"

namespace record {

Status Codec<qor::did::DID>::read(msgpack::Reader& r, qor::did::DID& out) {
  std::string text;
  if (auto s = Codec<std::string>::read(r, text); !s) return s;
  out = qor::did::DID(std::move(text));
  return {};
}

Status Codec<qor::did::DID>::read_json(jsonio::Reader& r, qor::did::DID& out) {
  std::string text;
  if (auto s = Codec<std::string>::read_json(r, text); !s) return s;
  out = qor::did::DID(std::move(text));
  return {};
}

namespace {
Status signing_key_id_from(const std::string& text, qor::did::SigningKeyId& out) {
  auto id = qor::did::parse_signing_key_id(text);
  if (!id) return fail(custom(id.error()));
  out = *id;
  return {};
}
}  // namespace

Status Codec<qor::did::SigningKeyId>::read_json(jsonio::Reader& r, qor::did::SigningKeyId& out) {
  std::string text;
  if (auto s = Codec<std::string>::read_json(r, text); !s) return s;
  return signing_key_id_from(text, out);
}

Status Codec<qor::did::SigningKeyId>::read(msgpack::Reader& r, qor::did::SigningKeyId& out) {
  std::string text;
  if (auto s = Codec<std::string>::read(r, text); !s) return s;
  auto id = qor::did::parse_signing_key_id(text);
  if (!id) return fail(custom(id.error()));
  out = *id;
  return {};
}

}  // namespace record
