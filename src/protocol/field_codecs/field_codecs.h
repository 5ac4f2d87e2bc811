#pragma once
// Field codecs shared by wire records: byte strings of a fixed length or an
// upper bound, bounded texts, and the signing-key identifier. Each has the
// four members record::field expects (write, read, to_json).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes/bytes.h"
#include "did/did.h"
#include "record/record.h"

namespace qor::protocol::field_codecs {

enum class Accept : unsigned { Bin = 1, Str = 2, Array = 4 };
constexpr unsigned operator|(Accept a, Accept b) { return static_cast<unsigned>(a) | static_cast<unsigned>(b); }
constexpr unsigned operator|(unsigned a, Accept b) { return a | static_cast<unsigned>(b); }

// Reads a byte string given as bin, str or an array of integers 0..255 (as
// `accept` allows). With a bound, a longer value is refused before anything is
// allocated for it, with the bounded-bytes texts.
record::Status read_flexible_bytes(msgpack::Reader& r, util::Bytes& out, unsigned accept,
                                   std::optional<std::size_t> bound, std::string_view expecting);

// Exactly N bytes; written as bin (or as an array of integers when AS_ARRAY).
template <std::size_t N, bool AS_ARRAY = false>
struct FixedBytes {
  std::string_view what;  // "hash", "signature", "public key", ...
  using T = std::array<std::uint8_t, N>;
  void write(msgpack::Writer& w, const T& v, const record::WriteOptions&) const {
    if constexpr (AS_ARRAY) {
      w.array_header(N);
      for (auto b : v) w.uint(b);
    } else {
      w.bin(v);
    }
  }
  record::Status read(msgpack::Reader& r, T& out) const {
    util::Bytes b;
    auto s = read_flexible_bytes(r, b, Accept::Bin | Accept::Str | Accept::Array, std::nullopt,
                                 std::to_string(N) + "-byte " + std::string(what));
    if (!s) return s;
    if (b.size() != N)
      return record::fail(record::custom("expected " + std::to_string(N) + "-byte " + std::string(what) + ", got " +
                                         std::to_string(b.size()) + " bytes"));
    std::copy(b.begin(), b.end(), out.begin());
    return {};
  }
  record::Json to_json(const T& v) const {
    record::Json a = record::Json::array();
    for (auto b : v) a.push_back(b);
    return a;
  }
};

// The record framework calls codecs statically; these wrap an instance.
#define QOR_FIXED_CODEC(NAME, N, WHAT, AS_ARRAY)                                                          \
  struct NAME {                                                                                             \
    using T = std::array<std::uint8_t, N>;                                                                  \
    static constexpr FixedBytes<N, AS_ARRAY> impl{WHAT};                                                    \
    static void write(msgpack::Writer& w, const T& v, const record::WriteOptions& o) { impl.write(w, v, o); } \
    static record::Status read(msgpack::Reader& r, T& out) { return impl.read(r, out); }                   \
    static record::Json to_json(const T& v) { return impl.to_json(v); }                                    \
  }

QOR_FIXED_CODEC(Hash32Codec, 32, "hash", false);
QOR_FIXED_CODEC(Signature64Codec, 64, "signature", false);
QOR_FIXED_CODEC(Pubkey32Codec, 32, "public key", false);
QOR_FIXED_CODEC(HpkeSealed48Codec, 48, "HPKE sealed key", false);
QOR_FIXED_CODEC(Nonce16Codec, 16, "nonce", false);

// A byte string of at most BOUND bytes: bin on writing; bin or array on reading.
template <std::size_t BOUND>
struct BoundedBytesCodec {
  static std::string expecting() { return "binary data up to " + std::to_string(BOUND) + " bytes"; }
  static void write(msgpack::Writer& w, const util::Bytes& v, const record::WriteOptions&) { w.bin(v); }
  static record::Status read(msgpack::Reader& r, util::Bytes& out) {
    return read_flexible_bytes(r, out, Accept::Bin | Accept::Array, BOUND, expecting());
  }
  static record::Json to_json(const util::Bytes& v) {
    record::Json a = record::Json::array();
    for (auto b : v) a.push_back(b);
    return a;
  }
};

inline constexpr std::size_t STRING_LIMIT = 1024;
record::Status check_string_bound(const std::string& s);

struct BoundedStringCodec {
  static void write(msgpack::Writer& w, const std::string& v, const record::WriteOptions&) { w.str(v); }
  static record::Status read(msgpack::Reader& r, std::string& out);
  static record::Json to_json(const std::string& v) { return v; }
};

struct BoundedStringOptCodec {
  static void write(msgpack::Writer& w, const std::optional<std::string>& v, const record::WriteOptions&) {
    if (v) {
      w.str(*v);
    } else {
      w.nil();
    }
  }
  static record::Status read(msgpack::Reader& r, std::optional<std::string>& out);
  static record::Json to_json(const std::optional<std::string>& v) { return v ? record::Json(*v) : record::Json(); }
};

// "#active" or "#agent", from a str or a bin holding UTF-8.
struct SigningKeyIdCodec {
  static void write(msgpack::Writer& w, const did::SigningKeyId& v, const record::WriteOptions&) {
    w.str(did::to_text(v));
  }
  static record::Status read(msgpack::Reader& r, did::SigningKeyId& out);
  static record::Json to_json(const did::SigningKeyId& v) { return std::string(did::to_text(v)); }
};

}  // namespace qor::protocol::field_codecs
