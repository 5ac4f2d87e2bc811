#pragma once
// Encodings of DIDs and signing-key identifiers: each a single text value.
#include "did/did.h"
#include "record/record.h"

namespace record {

template <>
struct Codec<qor::did::DID> {
  static void write(msgpack::Writer& w, const qor::did::DID& v, const WriteOptions&) { w.str(v.as_str()); }
  static Status read(msgpack::Reader& r, qor::did::DID& out);
  static Json to_json(const qor::did::DID& v) { return Json(v.as_str()); }
  static Status read_json(jsonio::Reader& r, qor::did::DID& out);
};

template <>
struct Codec<qor::did::SigningKeyId> {
  static void write(msgpack::Writer& w, const qor::did::SigningKeyId& v, const WriteOptions&) {
    w.str(qor::did::to_text(v));
  }
  static Status read(msgpack::Reader& r, qor::did::SigningKeyId& out);
  static Json to_json(const qor::did::SigningKeyId& v) { return Json(std::string(qor::did::to_text(v))); }
  static Status read_json(jsonio::Reader& r, qor::did::SigningKeyId& out);
};

}  // namespace record
