#pragma once
// MessagePack pull reader: one bounds-checked cursor over a byte span.
//
// Every read checks that the bytes it needs are there before it takes them or
// allocates anything; str and bin values come back as views into the input.
// Arrays, maps and extensions count against a nesting budget (1024 by default:
// each one entered takes a unit and gives it back on `leave()`, and the one
// that would take the last unit fails, so at most 1023 levels nest).
//
//   msgpack::Reader r(bytes);
//   auto n = r.enter_map();                 // header; one nesting level
//   for (uint32_t i = 0; i < *n; ++i) { auto k = r.read_str(); ...; r.skip(); }
//   r.leave();
//
// A bin where an array is expected is read as the array of its bytes
// (`enter_array` then yields each byte as an unsigned integer), which is how
// peers that write byte arrays either way are read alike.
//
// Errors carry the texts peers use: "IO error while reading marker: failed to
// fill whole buffer", "IO error while reading data: failed to fill whole
// buffer", "wrong msgpack marker U8", "depth limit exceeded", "string found to
// be invalid utf8: ...". A failed read leaves the reader unusable for that value;
// callers give up on the whole record.
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "msgpack/error.h"
#include "msgpack/marker.h"
#include "msgpack/value.h"

namespace msgpack {

template <class T>
using Expected = tl::expected<T, Error>;

// An integer as read, with the marker that carried it.
struct Integer {
  std::uint8_t marker = 0;
  bool negative = false;
  std::uint64_t u = 0;  // the value when !negative
  std::int64_t i = 0;   // the value when negative
  bool unsigned_form() const { return is_unsigned_marker(marker); }
  std::string text() const { return negative ? std::to_string(i) : std::to_string(u); }
};

struct ExtView {
  std::int8_t type = 0;
  util::ByteView data;
};

class Reader {
 public:
  static constexpr std::uint32_t DEFAULT_DEPTH = 1024;

  explicit Reader(util::ByteView data, std::uint32_t depth_budget = DEFAULT_DEPTH);

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  // Nothing left: no bytes and no pending element of a bin read as an array.
  bool at_end() const { return pos_ == data_.size() && overlay_.empty(); }
  // The next value is a byte of a bin being read as an array: a bare number
  // that can stand for no variant name.
  bool at_bin_byte() const { return !overlay_.empty(); }

  // Marker of the next value, not consumed.
  Expected<std::uint8_t> peek() const;
  Expected<Family> peek_family() const;

  Expected<void> read_nil();
  Expected<bool> read_bool();
  Expected<Integer> read_integer();            // any integer encoding
  Expected<double> read_float();               // float 32 (widened) or float 64
  Expected<std::string_view> read_str_bytes(); // a str's bytes, not checked for UTF-8
  Expected<std::string_view> read_str();       // a str holding valid UTF-8
  Expected<util::ByteView> read_bin();
  Expected<ExtView> read_ext();                // counts a nesting level for its duration

  // Array (or bin read as an array) and map headers; each takes one nesting
  // level, given back by leave(). The count is as declared: never reserve from
  // it without `reserve_hint`.
  Expected<std::uint32_t> enter_array();
  Expected<std::uint32_t> enter_map();
  void leave();

  // An upper bound for reserving `declared` elements: each needs a byte at least.
  std::size_t reserve_hint(std::uint64_t declared) const;

  // Skips one whole value (iteratively: deep input cannot exhaust the stack).
  Expected<void> skip();
  Expected<Value> read_value();

  // The next value described as type errors name it: `string "abc"`,
  // "integer `5`", "byte array", "sequence", "map", "unit value", ...
  // Does not consume anything.
  Expected<std::string> describe_next() const;

  // Errors in the reader's wording, for codecs built on top.
  static Error wrong_marker(std::uint8_t m);
  static Error eof_marker();
  static Error eof_data();
  static Error depth_exceeded();

 private:
  Expected<std::uint8_t> take_marker();
  Expected<std::uint64_t> take_be(int width);
  Expected<util::ByteView> take(std::size_t n);
  Expected<void> enter();
  Expected<std::uint32_t> length_after(std::uint8_t m);  // str/bin/array/map/ext length

  util::ByteView data_;
  std::size_t pos_ = 0;
  std::uint32_t depth_left_;
  util::ByteView overlay_;  // bytes of a bin being read as an array, not yet taken
};

}  // namespace msgpack
