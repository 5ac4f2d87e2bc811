#pragma once
// A byte string written as a MessagePack bin; read from a bin, a str (its
// UTF-8 bytes) or an array of integers 0 to 255. JSON: written as an array of
// integers, read from such an array or a string taken as its bytes.
#include "bytes/bytes.h"
#include "record/codec.h"

namespace record {

// Which MessagePack kinds a byte-string reader takes.
enum class Accept : unsigned { Bin = 1, Str = 2, Array = 4 };
constexpr unsigned operator|(Accept a, Accept b) { return static_cast<unsigned>(a) | static_cast<unsigned>(b); }
constexpr unsigned operator|(unsigned a, Accept b) { return a | static_cast<unsigned>(b); }
inline constexpr unsigned ANY_BYTES = Accept::Bin | Accept::Str | Accept::Array;

// Reads a byte string of any length given as bin, str (its bytes, never
// decoded) or an array of integers 0 to 255, as `accept` allows; any other
// kind is a type error expecting `expecting`. An array reserves at most 4,096
// bytes ahead, whatever count it declares.
Status read_flexible_bytes(msgpack::Reader& r, util::Bytes& out, unsigned accept, std::string_view expecting);

struct BinBytesCodec {
  static void write(msgpack::Writer& w, const util::Bytes& v, const WriteOptions&) { w.bin(v); }
  static Status read(msgpack::Reader& r, util::Bytes& out);
  static Json to_json(const util::Bytes& v) { return Codec<util::Bytes>::to_json(v); }
  static Status read_json(jsonio::Reader& r, util::Bytes& out);
};

}  // namespace record
