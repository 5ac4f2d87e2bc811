#pragma once
// MessagePack writer (the builder half of the codec): appends values to one
// growing buffer, always choosing the shortest header and integer form.
//
//   msgpack::Writer w;
//   w.map_header(2);
//   w.str("version"); w.uint(256);     // -> a1.. cd 01 00
//   w.str("blob");    w.bin(bytes);
//   util::Bytes out = w.take();
//
// A writer made over a `util::SecretBytes` appends to that buffer instead, for
// values that hold secrets: it is wiped on release and on every reallocation,
// so serialising key material leaves no copy in freed memory.
//
//   util::SecretBytes out;
//   msgpack::Writer w(out);            // bytes()/take() are for plain writers
//
// Floats are written at the width asked for (f64 is never shortened). The only
// failure is a string, byte string, array or map longer than 2^32 - 1: the
// writer then records the error, ignores every later call and reports it from
// `error()`; callers check `ok()` once at the end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "msgpack/error.h"

namespace msgpack {

class Writer {
 public:
  Writer() = default;
  explicit Writer(util::SecretBytes& out) : secret_(&out) {}

  void nil();
  void boolean(bool v);
  void uint(std::uint64_t v);  // positive fixint, uint 8/16/32/64
  void sint(std::int64_t v);   // non-negative values as uint; negative fixint, int 8/16/32/64
  void f32(float v);
  void f64(double v);
  void str(std::string_view v);  // fixstr, str 8/16/32
  void bin(util::ByteView v);    // bin 8/16/32
  void array_header(std::size_t n);
  void map_header(std::size_t n);
  void ext(std::int8_t type, util::ByteView data);
  // Appends bytes that already hold complete MessagePack values.
  void raw(util::ByteView encoded);
  // Records a failure of a value's own writer (the first one wins); later
  // calls are ignored and `ok()` turns false.
  void fail(Error e) {
    if (!error_) error_ = std::move(e);
  }

  bool ok() const { return !error_; }
  const std::optional<Error>& error() const { return error_; }
  // The plain buffer (empty for a writer over a SecretBytes).
  const util::Bytes& bytes() const { return buf_; }
  util::Bytes take() { return std::move(buf_); }
  std::size_t size() const { return secret_ ? secret_->size() : buf_.size(); }
  bool writes_secret() const { return secret_ != nullptr; }

 private:
  bool length_ok(std::size_t n, const char* what);
  void put(std::uint8_t b) {
    if (secret_) [[unlikely]]
      secret_->push_back(b);
    else
      buf_.push_back(b);
  }
  // Runs `write(buffer)` on the buffer this writer fills: one test per call,
  // so the plain path stays a straight line of appends.
  template <class F>
  void fill(F&& write) {
    if (secret_) [[unlikely]]
      write(*secret_);
    else
      write(buf_);
  }

  util::Bytes buf_;
  util::SecretBytes* secret_ = nullptr;
  std::optional<Error> error_;
};

}  // namespace msgpack
