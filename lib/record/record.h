#pragma once
// Records and their encodings, driven by one field table per record.
//
// Declare a record (see fields.h), enumerations (enums.h) or a codec of your
// own (codec.h); then:
//
//   util::Bytes named = *record::to_msgpack(rec);                   // map by field name
//   util::Bytes pos   = *record::to_msgpack(rec, {record::Form::Positional});
//   auto back = record::from_msgpack<Rec>(bytes);                    // either form
//   std::string text  = *record::to_json_string(rec);                // compact, declared order
//   auto again = record::from_json<Rec>(text);                       // object or array
//   record::Json value = *record::to_json_value(rec);                // for canonical JSON
//
// Digests over a record use `to_msgpack(rec, {Form::Positional})`: every header
// in its shortest form, byte arrays as arrays of integers.
//
// Reading never yields a partial value: the first failure is returned as an
// Error whose message is the text peers use (errors.h). MessagePack input may
// nest at most 1023 levels ("depth limit exceeded"); bytes after the value
// are ignored unless ReadOptions::allow_trailing is false.
//
// Internally tagged variants (a map whose tag entry selects the record that
// reads the rest) are in tagged.h.
//
// Field codecs of their own (fixed-size byte arrays, bounded strings, sorted
// sets) are types with the four static members listed in codec.h, named as
// the third argument of record::field.
#include <string>

#include "bytes/bytes.h"
#include "record/codec.h"
#include "record/duration.h"
#include "record/enums.h"
#include "record/fields.h"
#include "record/tagged.h"

namespace record {

struct ReadOptions {
  std::uint32_t depth_budget = msgpack::Reader::DEFAULT_DEPTH;
  bool allow_trailing = true;
};

template <class T>
void write_msgpack(msgpack::Writer& w, const T& v, const WriteOptions& o = {}) {
  Codec<T>::write(w, v, o);
}

template <class T>
Result<util::Bytes> to_msgpack(const T& v, const WriteOptions& o = {}) {
  msgpack::Writer w;
  Codec<T>::write(w, v, o);
  if (!w.ok()) return fail(*w.error());
  return w.take();
}

// For records that hold secrets: written straight into a wiping buffer, so no
// copy of the encoding is left behind in freed memory.
template <class T>
Result<util::SecretBytes> to_secret_msgpack(const T& v, const WriteOptions& o = {}) {
  util::SecretBytes out;
  msgpack::Writer w(out);
  Codec<T>::write(w, v, o);
  if (!w.ok()) return fail(*w.error());
  return out;
}

template <class T>
Status read_msgpack(msgpack::Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

template <class T>
Result<T> from_msgpack(util::ByteView bytes, const ReadOptions& o = {}) {
  msgpack::Reader r(bytes, o.depth_budget);
  T out{};
  if (auto s = Codec<T>::read(r, out); !s) return fail(s.error());
  if (!o.allow_trailing && !r.at_end()) {
    return fail(Error(ErrorKind::Trailing, "trailing bytes after the MessagePack value"));
  }
  return out;
}

struct JsonReadOptions {
  std::uint32_t depth_budget = jsonio::Reader::DEFAULT_DEPTH;
};

// Reads one JSON text; errors end with " at line L column C".
template <class T>
Result<T> from_json(std::string_view text, const JsonReadOptions& o = {}) {
  jsonio::Reader r(text, o.depth_budget);
  T out{};
  if (auto s = Codec<T>::read_json(r, out); !s) return fail(r.with_position(s.error()));
  if (auto s = r.finish(); !s) return fail(r.with_position(s.error()));
  return out;
}

template <class T>
Result<Json> to_json_value(const T& v) {
  try {
    return Codec<T>::to_json(v);
  } catch (const std::exception& e) {
    return fail(custom(e.what()));
  }
}

// Compact JSON text (no whitespace), members in declared order.
template <class T>
Result<std::string> to_json_string(const T& v) {
  try {
    return Codec<T>::to_json(v).dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(custom(e.what()));
  }
}

}  // namespace record
