#pragma once
// Per-field codecs of protocol records: fixed-size byte arrays (hashes,
// signatures, nonces, keys, sealed keys), bounded byte strings and texts
// that are refused before an oversized value is allocated, and a map keyed
// by 32-byte identifiers written as hexadecimal text. Name one as the third
// argument of record::field:
//
//   record::field("signature", &Envelope::signature, field_codecs::signature_64_codec{}),
//   record::field("payload", &Envelope::payload, field_codecs::bounded_bytes_codec{}),
//
// Fixed-size fields are written as MessagePack bin (JSON: an array of
// integers) and read from bin, str (its bytes, never decoded) or an array of
// integers 0 to 255 (JSON: an array, or a string's bytes), then checked for
// their exact width ("expected 32-byte hash, got 31 bytes").
//
// The bounded writers refuse what their readers would refuse, so that a value
// written can always be read back: a byte string over MAX_BOUNDED_BYTES or a
// text over MAX_BOUNDED_STRING_BYTES fails the write with the reader's text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes/bytes.h"
#include "jcs/jcs.h"
#include "jsonio/reader.h"
#include "msgpack/describe.h"
#include "record/bin_bytes.h"
#include "record/record.h"

namespace qor::protocol::field_codecs {

inline constexpr std::size_t MAX_BOUNDED_BYTES = 524'288;       // 512 KiB
inline constexpr std::size_t MAX_BOUNDED_STRING_BYTES = 1'024;  // bytes of UTF-8, not characters

// What the bounded readers say they expect, the tail of their type errors.
struct BoundedBytesVisitor {
  static std::string expecting() {
    return "binary data up to " + std::to_string(MAX_BOUNDED_BYTES) + " bytes";
  }
};
struct BoundedStringVisitor {
  static std::string expecting() {
    return "a string up to " + std::to_string(MAX_BOUNDED_STRING_BYTES) + " bytes";
  }
};

// Byte strings given as bin, str or an array of integers (record/bin_bytes.h).
using record::Accept;
using record::ANY_BYTES;
using record::read_flexible_bytes;

// Exactly n bytes given as an array of n integers or a bin of n bytes; any
// other length fails ("invalid length 31, expected an array of length 32";
// a longer array: "array had incorrect length, expected 32").
record::Status read_exact_byte_array(msgpack::Reader& r, std::uint8_t* out, std::size_t n);

namespace detail {

// read_flexible_bytes of every kind, expecting "byte array".
record::Status read_byte_string(msgpack::Reader& r, util::Bytes& out);
record::Status read_byte_string_json(jsonio::Reader& r, util::Bytes& out);
record::Error width_error(std::size_t width, std::string_view what, std::size_t got);
record::Json bytes_json(util::ByteView v);

template <std::size_t N>
struct FixedWidth {
  using T = std::array<std::uint8_t, N>;
  static void write(msgpack::Writer& w, const T& v, const record::WriteOptions&) { w.bin(v); }
  static record::Json to_json(const T& v) { return bytes_json(v); }
  static record::Status check(const util::Bytes& b, std::string_view what, T& out) {
    if (b.size() != N) return record::fail(width_error(N, what, b.size()));
    std::copy(b.begin(), b.end(), out.begin());
    return {};
  }
};

}  // namespace detail

#define QOR_FIXED_WIDTH_CODEC(NAME, N, WHAT)                                              \
  struct NAME : detail::FixedWidth<N> {                                                 \
    static constexpr std::string_view what = WHAT;                                      \
    static record::Status read(msgpack::Reader& r, T& out) {                             \
      util::Bytes b;                                                                    \
      if (auto s = detail::read_byte_string(r, b); !s) return s;                        \
      return check(b, what, out);                                                       \
    }                                                                                   \
    static record::Status read_json(jsonio::Reader& r, T& out) {                         \
      util::Bytes b;                                                                    \
      if (auto s = detail::read_byte_string_json(r, b); !s) return s;                   \
      return check(b, what, out);                                                       \
    }                                                                                   \
  }

QOR_FIXED_WIDTH_CODEC(hash_32_codec, 32, "hash");
QOR_FIXED_WIDTH_CODEC(signature_64_codec, 64, "signature");
QOR_FIXED_WIDTH_CODEC(nonce_16_codec, 16, "nonce");
QOR_FIXED_WIDTH_CODEC(pubkey_32_codec, 32, "public key");
QOR_FIXED_WIDTH_CODEC(hpke_sealed_48_codec, 48, "HPKE sealed key");

#undef QOR_FIXED_WIDTH_CODEC

// A byte vector of at most MAX_BOUNDED_BYTES: bin in its shortest form (JSON:
// array of integers). Reading compares a declared or actual length with the
// limit before anything of that size is reserved:
//   "binary field exceeds 524288 byte limit (got N bytes)"       bin, or a JSON string
//   "binary field exceeds 524288 byte limit (declared N bytes)"  MessagePack array header
//   "binary field exceeds 524288 byte limit"                     JSON array, element past the limit
// A str holding valid UTF-8 is refused as a type error; one that is not UTF-8
// is taken as bytes.
struct bounded_bytes_codec {
  static void write(msgpack::Writer& w, const util::Bytes& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, util::Bytes& out);
  static record::Json to_json(const util::Bytes& v);
  static record::Status read_json(jsonio::Reader& r, util::Bytes& out);
  // The same rules for a value buffered before its record was known.
  static record::Status from_value(const msgpack::Value& v, util::Bytes& out);
};

// A byte vector of any length: bin in its shortest form (JSON: array of
// integers); read from bin, str or an array of integers (JSON: array or string).
struct bin_bytes_codec {
  static void write(msgpack::Writer& w, const util::Bytes& v, const record::WriteOptions&) { w.bin(v); }
  static record::Status read(msgpack::Reader& r, util::Bytes& out) { return detail::read_byte_string(r, out); }
  static record::Json to_json(const util::Bytes& v) { return detail::bytes_json(v); }
  static record::Status read_json(jsonio::Reader& r, util::Bytes& out) {
    return detail::read_byte_string_json(r, out);
  }
};

// A UTF-8 text of at most MAX_BOUNDED_STRING_BYTES bytes:
//   "string field exceeds 1024 byte limit (got N bytes)"
struct bounded_string_codec {
  static void write(msgpack::Writer& w, const std::string& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, std::string& out);
  static record::Json to_json(const std::string& v);
  static record::Status read_json(jsonio::Reader& r, std::string& out);
};

// Absent (nil / null) or as bounded_string_codec. A record that leaves the
// field out when absent marks it record::SKIP_IF_ABSENT.
struct bounded_string_opt_codec {
  static void write(msgpack::Writer& w, const std::optional<std::string>& v, const record::WriteOptions& o);
  static record::Status read(msgpack::Reader& r, std::optional<std::string>& out);
  static record::Json to_json(const std::optional<std::string>& v);
  static record::Status read_json(jsonio::Reader& r, std::optional<std::string>& out);
};

// Hex text of 32-byte keys, and back:
//   "invalid hex map key \"abc\": Odd number of digits"
//   "invalid hex map key \"zz\": Invalid character 'z' at position 0"
//   "expected 32-byte map key, got 31 bytes"
std::string hex_key(const std::array<std::uint8_t, 32>& key);
record::Status parse_hex_key(const std::string& text, std::array<std::uint8_t, 32>& out);

// A hash map from 32-byte keys to records, written as a map (JSON: object)
// whose keys are 64 lowercase hexadecimal characters, in the map's own order.
// Reading takes either letter case; a key repeated in the input (also in
// another letter case) keeps the later value.
struct hex_keyed_map_32_codec {
  template <class M>
  static void write(msgpack::Writer& w, const M& m, const record::WriteOptions& o) {
    using V = typename M::mapped_type;
    w.map_header(m.size());
    for (const auto& [k, v] : m) {
      w.str(hex_key(k));
      record::Codec<V>::write(w, v, o);
    }
  }
  template <class M>
  static record::Json to_json(const M& m) {
    using V = typename M::mapped_type;
    record::Json j = record::Json::object();
    for (const auto& [k, v] : m) j[hex_key(k)] = record::Codec<V>::to_json(v);
    return j;
  }
  template <class M>
  static record::Status read(msgpack::Reader& r, M& out) {
    TextKeyed<typename M::mapped_type> first;
    if (auto s = record::MapCodec<TextKeyed<typename M::mapped_type>>::read(r, first); !s) return s;
    return convert(first, out);
  }
  template <class M>
  static record::Status read_json(jsonio::Reader& r, M& out) {
    TextKeyed<typename M::mapped_type> first;
    if (auto s = record::MapCodec<TextKeyed<typename M::mapped_type>>::read_json(r, first); !s) return s;
    return convert(first, out);
  }

 private:
  // The keys as read, in input order, a repeated key keeping its later value.
  template <class V>
  struct TextKeyed : std::vector<std::pair<std::string, V>> {
    using key_type = std::string;
    using mapped_type = V;
    void insert_or_assign(std::string k, V v) {
      for (auto& e : *this) {
        if (e.first == k) {
          e.second = std::move(v);
          return;
        }
      }
      this->emplace_back(std::move(k), std::move(v));
    }
  };
  template <class V, class M>
  static record::Status convert(TextKeyed<V>& first, M& out) {
    out.clear();
    if constexpr (requires { out.reserve(first.size()); }) out.reserve(first.size());
    for (auto& [text, value] : first) {
      std::array<std::uint8_t, 32> key{};
      if (auto s = parse_hex_key(text, key); !s) return s;
      out.insert_or_assign(key, std::move(value));
    }
    return {};
  }
};

// Sets written in one canonical order, whatever their in-memory order: the
// ascending order of each element's canonical JSON bytes (compared as
// unsigned bytes, a prefix first). Elements are written in their own form;
// reading takes any sequence, dropping repeated elements.
struct sorted_set_codec {
  static std::string failure(const std::string& jcs_error) {
    return "sorted_set_codec: element canonical-JSON (JCS) serialization failed, cannot produce "
           "deterministic order: " + jcs_error;
  }

  // The elements in canonical order, or the canonical-JSON error text.
  template <class S>
  static tl::expected<std::vector<const typename S::value_type*>, std::string> ordered(const S& set) {
    using T = typename S::value_type;
    std::vector<std::pair<util::Bytes, const T*>> keyed;
    keyed.reserve(set.size());
    for (const auto& e : set) {
      auto key = jcs::to_vec(e);
      if (!key) return tl::unexpected(failure(key.error()));
      keyed.emplace_back(std::move(*key), &e);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const T*> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(k.second);
    return out;
  }

  template <class S>
  static void write(msgpack::Writer& w, const S& set, const record::WriteOptions& o) {
    auto order = ordered(set);
    if (!order) return w.fail(record::custom(order.error()));
    w.array_header(order->size());
    for (const auto* e : *order) record::Codec<typename S::value_type>::write(w, *e, o);
  }
  template <class S>
  static record::Json to_json(const S& set) {
    auto order = ordered(set);
    if (!order) throw record::WriteError(order.error());
    record::Json j = record::Json::array();
    for (const auto* e : *order) j.push_back(record::Codec<typename S::value_type>::to_json(*e));
    return j;
  }
  template <class S>
  static record::Status read(msgpack::Reader& r, S& out) {
    std::vector<typename S::value_type> items;
    if (auto s = record::Codec<decltype(items)>::read(r, items); !s) return s;
    return fill(items, out);
  }
  template <class S>
  static record::Status read_json(jsonio::Reader& r, S& out) {
    std::vector<typename S::value_type> items;
    if (auto s = record::Codec<decltype(items)>::read_json(r, items); !s) return s;
    return fill(items, out);
  }

 private:
  template <class T, class S>
  static record::Status fill(std::vector<T>& items, S& out) {
    S fresh;
    if constexpr (requires { fresh.reserve(items.size()); }) fresh.reserve(items.size());
    for (auto& e : items) fresh.insert(std::move(e));
    out = std::move(fresh);
    return {};
  }
};

// A map from string keys to sets: a map (JSON: object) in the map's own
// order whose values are sorted sets. Reading keeps the later of a repeated key.
struct sorted_set_map_codec {
  template <class M>
  static void write(msgpack::Writer& w, const M& m, const record::WriteOptions& o) {
    w.map_header(m.size());
    for (const auto& [k, set] : m) {
      w.str(k);
      sorted_set_codec::write(w, set, o);
    }
  }
  template <class M>
  static record::Json to_json(const M& m) {
    record::Json j = record::Json::object();
    for (const auto& [k, set] : m) j[k] = sorted_set_codec::to_json(set);
    return j;
  }
  template <class M>
  static record::Status read(msgpack::Reader& r, M& out) {
    using Set = typename M::mapped_type;
    std::unordered_map<std::string, std::vector<typename Set::value_type>> raw;
    if (auto s = record::Codec<decltype(raw)>::read(r, raw); !s) return s;
    return fill(raw, out);
  }
  template <class M>
  static record::Status read_json(jsonio::Reader& r, M& out) {
    using Set = typename M::mapped_type;
    std::unordered_map<std::string, std::vector<typename Set::value_type>> raw;
    if (auto s = record::Codec<decltype(raw)>::read_json(r, raw); !s) return s;
    return fill(raw, out);
  }

 private:
  template <class Raw, class M>
  static record::Status fill(Raw& raw, M& out) {
    M fresh;
    for (auto& [k, items] : raw) {
      typename M::mapped_type set;
      if constexpr (requires { set.reserve(items.size()); }) set.reserve(items.size());
      for (auto& e : items) set.insert(std::move(e));
      fresh.insert_or_assign(k, std::move(set));
    }
    out = std::move(fresh);
    return {};
  }
};

// Hash for 32-byte identifiers as map keys and set elements.
struct Id32Hash {
  std::size_t operator()(const std::array<std::uint8_t, 32>& a) const noexcept {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | a[i];
    return h;
  }
};

}  // namespace qor::protocol::field_codecs
