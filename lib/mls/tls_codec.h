#pragma once
// The TLS presentation language as profiled for MLS: fixed-width big-endian
// integers, variable-length vectors with a QUIC-style length prefix, and
// optional values with a one-byte presence flag. Every byte of MLS wire data is
// read and written here and nowhere else.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mls/common.h"

namespace mls::tls {

// Largest length a variable-length vector may declare.
constexpr std::uint64_t MAX_VARINT = (1u << 30) - 1;

// Appends to a plain buffer, or, made over a SecretBytes, to that wiping
// buffer (wiped on release and on every reallocation) for state that holds
// secrets; nested vectors are built in wiping buffers too.
class Writer {
 public:
  Writer() = default;
  explicit Writer(SecretBytes& out) : secret_(&out) {}
  void u8(std::uint8_t v) {
    fill([&](auto& b) { b.push_back(v); });
  }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void varint(std::uint64_t v);
  void raw(ByteView data) {
    if (secret_) [[unlikely]]
      secret_->append(data);
    else
      out_.insert(out_.end(), data.begin(), data.end());
  }
  // Big-endian, `width` bytes.
  void be(std::uint64_t v, int width) {
    fill([&](auto& b) {
      for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    });
  }
  void opaque(ByteView data) {
    varint(data.size());
    raw(data);
  }
  // Writes a vector whose body `fill` produces; the length prefix counts bytes.
  template <class F>
  void vector(F&& fill) {
    if (secret_) [[unlikely]] {
      SecretBytes body;
      Writer inner(body);
      fill(inner);
      opaque(body.view());
      return;
    }
    Writer inner;
    fill(inner);
    opaque(inner.bytes());
  }
  template <class T, class F>
  void optional(const std::optional<T>& v, F&& fill) {
    u8(v ? 1 : 0);
    if (v) fill(*this, *v);
  }
  // The plain buffer (empty for a writer over a SecretBytes).
  const Bytes& bytes() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  // One test of the buffer per call, so the plain path stays as it was.
  template <class F>
  void fill(F&& write) {
    if (secret_) [[unlikely]]
      write(*secret_);
    else
      write(out_);
  }

  Bytes out_;
  SecretBytes* secret_ = nullptr;
};

// A bounds-checked cursor. The first failed read records an error and every
// later read returns zero values; callers check ok() once at the end.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  std::uint64_t varint();
  Bytes raw(std::size_t n);
  Bytes opaque();
  // A reader over the body of a variable-length vector.
  Reader vector();
  bool optional_present();
  // Reads the elements of a vector until its body is consumed.
  template <class F>
  void each(F&& read_one) {
    Reader body = vector();
    while (body.ok() && !body.empty()) read_one(body);
    if (!body.ok()) fail(body.error());
  }
  bool empty() const { return pos_ >= data_.size(); }
  std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
  ByteView rest() const { return data_.subspan(pos_); }
  std::size_t position() const { return pos_; }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  void fail(std::string message) {
    if (ok_) {
      ok_ = false;
      error_ = std::move(message);
    }
  }
  // Ok when every read succeeded and no byte is left over.
  Result<void> finish() const;

 private:
  bool need(std::size_t n);
  ByteView data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
  std::string error_;
};

// Encodes a value with a member `void encode(Writer&) const`.
template <class T>
Bytes encode(const T& value) {
  Writer w;
  value.encode(w);
  return w.take();
}

// The same into a wiping buffer, for values that hold secrets.
template <class T>
SecretBytes encode_secret(const T& value) {
  SecretBytes out;
  Writer w(out);
  value.encode(w);
  return out;
}

// Decodes the whole of `data` as T (static `T decode(Reader&)`); trailing bytes are an error.
template <class T>
Result<T> decode(ByteView data) {
  Reader r(data);
  T value = T::decode(r);
  if (auto done = r.finish(); !done) return tl::unexpected(done.error());
  return value;
}

template <class T>
void write_vector(Writer& w, const std::vector<T>& items) {
  w.vector([&](Writer& inner) {
    for (const auto& item : items) item.encode(inner);
  });
}

template <class T>
std::vector<T> read_vector(Reader& r) {
  std::vector<T> out;
  r.each([&](Reader& body) { out.push_back(T::decode(body)); });
  return out;
}

void write_u16_vector(Writer& w, const std::vector<std::uint16_t>& items);
std::vector<std::uint16_t> read_u16_vector(Reader& r);
void write_u32_vector(Writer& w, const std::vector<std::uint32_t>& items);
std::vector<std::uint32_t> read_u32_vector(Reader& r);

}  // namespace mls::tls
