#pragma once
// A byte string written as a MessagePack bin; read from a bin, a str (its
// UTF-8 bytes) or an array of integers 0 to 255. JSON: written as an array of
// integers, read from such an array or a string taken as its bytes.
#include "bytes/bytes.h"
#include "record/codec.h"

namespace record {

struct BinBytesCodec {
  static void write(msgpack::Writer& w, const util::Bytes& v, const WriteOptions&) { w.bin(v); }
  static Status read(msgpack::Reader& r, util::Bytes& out);
  static Json to_json(const util::Bytes& v) { return Codec<util::Bytes>::to_json(v); }
  static Status read_json(jsonio::Reader& r, util::Bytes& out);
};

}  // namespace record
