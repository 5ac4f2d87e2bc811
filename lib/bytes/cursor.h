#pragma once
// The one way fixed binary layouts (signing preimages, associated data,
// headers, padding suffixes) are read and built: a bounds-checked cursor and
// a builder, both big-endian.
//
//   util::ByteReader r(input);
//   std::uint64_t epoch = 0;
//   util::ByteView body;
//   if (!r.u64(epoch) || !r.u32_prefixed(body)) return error;
//
//   util::ByteWriter w;
//   w.raw(TAG).u32_prefixed(context_id).u64(epoch);
//   util::Bytes preimage = std::move(w).take();
//
// Every read checks the length first; a read that fails returns false and
// leaves both the cursor and its output untouched, so a caller never sees a
// half-read value. The builder never truncates: a u32-prefixed field longer
// than 2^32-1 bytes fails the builder (`ok()` turns false) and from then on
// it holds nothing, so no layout with a wrong length can leave it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "bytes/bytes.h"

namespace util {

class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}

  std::size_t remaining() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  // What is left, without consuming it.
  ByteView rest() const { return data_; }

  bool u8(std::uint8_t& out) { return uint(out, 1); }
  bool u16(std::uint16_t& out) { return uint(out, 2); }
  bool u32(std::uint32_t& out) { return uint(out, 4); }
  bool u64(std::uint64_t& out) { return uint(out, 8); }
  // The next n bytes.
  bool bytes(std::size_t n, ByteView& out) {
    if (n > data_.size()) return false;
    out = data_.first(n);
    data_ = data_.subspan(n);
    return true;
  }
  // Exactly out.size() bytes into a fixed-size array or span.
  template <std::size_t N>
  bool copy(std::array<std::uint8_t, N>& out) {
    if (N > data_.size()) return false;
    std::copy_n(data_.begin(), N, out.begin());
    data_ = data_.subspan(N);
    return true;
  }
  // A u32 length, then that many bytes; nothing is consumed when either is short.
  bool u32_prefixed(ByteView& out) {
    ByteReader probe = *this;
    std::uint32_t n = 0;
    ByteView body;
    if (!probe.u32(n) || !probe.bytes(n, body)) return false;
    *this = probe;
    out = body;
    return true;
  }
  bool skip(std::size_t n) {
    ByteView ignored;
    return bytes(n, ignored);
  }
  // The last n bytes (a suffix such as a padding length), leaving the front.
  bool take_back(std::size_t n, ByteView& out) {
    if (n > data_.size()) return false;
    out = data_.last(n);
    data_ = data_.first(data_.size() - n);
    return true;
  }

 private:
  template <class T>
  bool uint(T& out, std::size_t width) {
    if (width > data_.size()) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | data_[i];
    out = static_cast<T>(v);
    data_ = data_.subspan(width);
    return true;
  }

  ByteView data_;
};

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t reserve) { out_.reserve(reserve); }

  ByteWriter& u8(std::uint8_t v) { return uint(v, 1); }
  ByteWriter& u16(std::uint16_t v) { return uint(v, 2); }
  ByteWriter& u32(std::uint32_t v) { return uint(v, 4); }
  ByteWriter& u64(std::uint64_t v) { return uint(v, 8); }
  ByteWriter& raw(ByteView b) {
    if (ok_) out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  ByteWriter& raw(std::string_view s) { return raw(as_bytes(s)); }
  // A u32 length, then the bytes.
  ByteWriter& u32_prefixed(ByteView b) {
    if (b.size() > std::numeric_limits<std::uint32_t>::max()) return fail();
    return u32(static_cast<std::uint32_t>(b.size())).raw(b);
  }
  ByteWriter& u32_prefixed(std::string_view s) { return u32_prefixed(as_bytes(s)); }
  // n zero bytes (filler before a suffix).
  ByteWriter& zeros(std::size_t n) {
    if (ok_) out_.resize(out_.size() + n, 0);
    return *this;
  }

  bool ok() const { return ok_; }
  std::size_t size() const { return out_.size(); }
  // The bytes built so far (empty once the builder has failed).
  ByteView view() const { return out_; }
  // The bytes built; empty when the builder failed (check ok() first where
  // the failure can happen).
  Bytes take() && { return std::move(out_); }

 private:
  ByteWriter& uint(std::uint64_t v, int width) {
    if (!ok_) return *this;
    for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  ByteWriter& fail() {
    ok_ = false;
    out_.clear();
    return *this;
  }

  Bytes out_;
  bool ok_ = true;
};

}  // namespace util
