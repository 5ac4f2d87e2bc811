#pragma once
// Codec<T>: how one type is written and read. Every codec has the same four
// static members (write them for a type of your own, or name such a type as a
// field's codec, see record.h):
//
//   static void write(msgpack::Writer&, const T&, const WriteOptions&);
//   static Status read(msgpack::Reader&, T& out);
//   static Json to_json(const T&);
//   static Status read_json(jsonio::Reader&, T& out);   // JSON reading (json_codec.h)
//
// A writer that fails on its own account calls `w.fail(error)` (MessagePack) or
// throws `WriteError` (JSON); the top-level functions turn both into values.
//
// This file holds the codecs of the standard types: integers of every width
// (any integer encoding whose value fits; other numbers, nil and booleans are
// type errors, any other MessagePack kind "wrong msgpack marker"), bool,
// double and float, std::string (str, or bin holding UTF-8), std::optional (nil
// is absent), std::vector and sets (array; a bin is read as the array of its
// bytes), util::Bytes (array of integers, or bin under `bytes_as_bin`),
// std::array (exactly N elements, or a bin of exactly N bytes), std::pair (array
// of two), and maps (map; a repeated key keeps the later value).
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bytes/utf8.h"
#include "jsonio/reader.h"
#include "msgpack/describe.h"
#include "msgpack/reader.h"
#include "msgpack/writer.h"
#include "record/errors.h"

namespace record {

using Json = nlohmann::ordered_json;

enum class Form {
  Named,       // records as maps keyed by field name
  Positional,  // records as arrays of their fields in declared order
};

struct WriteOptions {
  Form form = Form::Named;
  // Write util::Bytes and byte arrays as bin instead of arrays of integers.
  bool bytes_as_bin = false;
};

// Thrown by a JSON writer that cannot produce its value; caught by the
// top-level functions and returned as an error value.
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
struct Codec;  // defined for each supported type

// "invalid type: <next value>, expected <what>" for the value under the cursor.
Error type_error_here(const msgpack::Reader& r, std::string_view expected);
// A map key or variant identifier: a name (str or bin) or an index (uint).
// Any other value fails with the type error expecting `expected`. Field keys
// read their str bytes unchecked (an unknown key is skipped whatever it
// holds); variant names must be UTF-8.
struct Identifier {
  std::string_view name;
  std::optional<std::uint64_t> index;
};
Result<Identifier> read_identifier(msgpack::Reader& r, std::string_view expected, bool str_must_be_utf8);
// The error of a value that is no number: nil, boolean and float (when the
// type takes no float) are type errors; other kinds "wrong msgpack marker".
Error number_error_here(const msgpack::Reader& r, std::string_view expected);

// ---- integers ----
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}

template <class T>
concept Integral = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                   !std::is_same_v<T, char> && (sizeof(T) <= 8);

// "invalid type: <next value>, expected <what>" for the next JSON value, which
// is consumed so that the error is reported after it.
Error json_type_error(jsonio::Reader& r, std::string_view expected);

// Checks an integer read against T's range.
template <Integral T>
Status narrow(const msgpack::Integer& v, T& out) {
  if (v.negative) {
    if constexpr (std::is_signed_v<T>) {
      if (v.i >= std::numeric_limits<T>::min()) {
        out = static_cast<T>(v.i);
        return {};
      }
    }
    return fail(invalid_value(msgpack::describe_signed(v.i), int_name<T>()));
  }
  if (v.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
    out = static_cast<T>(v.u);
    return {};
  }
  return fail(invalid_value(msgpack::describe_unsigned(v.u), int_name<T>()));
}

template <Integral T>
struct Codec<T> {
  static void write(msgpack::Writer& w, const T& v, const WriteOptions&) {
    if constexpr (std::is_signed_v<T>) {
      w.sint(v);
    } else {
      w.uint(v);
    }
  }
  static Status read(msgpack::Reader& r, T& out) {
    auto f = r.peek_family();
    if (!f) return fail(f.error());
    if (*f != msgpack::Family::UInt && *f != msgpack::Family::SInt) {
      return fail(number_error_here(r, int_name<T>()));
    }
    auto v = r.read_integer();
    if (!v) return fail(v.error());
    return narrow(*v, out);
  }
  static Json to_json(const T& v) { return Json(v); }
  static Status read_json(jsonio::Reader& r, T& out) {
    auto k = r.peek();
    if (!k) return fail(k.error());
    if (*k != jsonio::Kind::Number) return fail(json_type_error(r, int_name<T>()));
    auto n = r.read_number();
    if (!n) return fail(n.error());
    msgpack::Integer v;
    switch (n->type) {
      case jsonio::Number::Type::Unsigned: v.u = n->u; break;
      case jsonio::Number::Type::Signed:
        v.negative = true;
        v.i = n->i;
        break;
      case jsonio::Number::Type::Float: return fail(invalid_type(n->describe(), int_name<T>()));
    }
    return narrow(v, out);
  }
};

template <>
struct Codec<bool> {
  static void write(msgpack::Writer& w, const bool& v, const WriteOptions&) { w.boolean(v); }
  static Status read(msgpack::Reader& r, bool& out);
  static Json to_json(const bool& v) { return Json(v); }
  static Status read_json(jsonio::Reader& r, bool& out);
};

template <>
struct Codec<double> {
  static void write(msgpack::Writer& w, const double& v, const WriteOptions&) { w.f64(v); }
  static Status read(msgpack::Reader& r, double& out);
  static Json to_json(const double& v) { return Json(v); }
  static Status read_json(jsonio::Reader& r, double& out);
};

template <>
struct Codec<float> {
  static void write(msgpack::Writer& w, const float& v, const WriteOptions&) { w.f32(v); }
  static Status read(msgpack::Reader& r, float& out);
  static Json to_json(const float& v) { return Json(static_cast<double>(v)); }
  static Status read_json(jsonio::Reader& r, float& out);
};

template <>
struct Codec<std::string> {
  static void write(msgpack::Writer& w, const std::string& v, const WriteOptions&) { w.str(v); }
  static Status read(msgpack::Reader& r, std::string& out);
  static Json to_json(const std::string& v) { return Json(v); }
  static Status read_json(jsonio::Reader& r, std::string& out);
};

// ---- optional ----
template <class T>
struct Codec<std::optional<T>> {
  static void write(msgpack::Writer& w, const std::optional<T>& v, const WriteOptions& o) {
    if (v) {
      Codec<T>::write(w, *v, o);
    } else {
      w.nil();
    }
  }
  static Status read(msgpack::Reader& r, std::optional<T>& out) {
    auto m = r.peek();
    if (!m) return fail(m.error());
    if (*m == msgpack::marker::NIL) {
      (void)r.read_nil();
      out.reset();
      return {};
    }
    T v{};
    if (auto s = Codec<T>::read(r, v); !s) return s;
    out = std::move(v);
    return {};
  }
  static Json to_json(const std::optional<T>& v) { return v ? Codec<T>::to_json(*v) : Json(nullptr); }
  static Status read_json(jsonio::Reader& r, std::optional<T>& out) {
    auto k = r.peek();
    if (!k) return fail(k.error());
    if (*k == jsonio::Kind::Null) {
      out.reset();
      return r.read_null();
    }
    T v{};
    if (auto s = Codec<T>::read_json(r, v); !s) return s;
    out = std::move(v);
    return {};
  }
};

// ---- sequences ----
// Reads an array (or a bin as the array of its bytes) element by element into
// `add`, never reserving more than the input can hold.
template <class T, class Reserve, class Add>
Status read_sequence(msgpack::Reader& r, std::string_view expected, Reserve&& reserve, Add&& add) {
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  if (*f != msgpack::Family::Array && *f != msgpack::Family::Bin) {
    return fail(type_error_here(r, expected));
  }
  auto n = r.enter_array();
  if (!n) return fail(n.error());
  reserve(r.reserve_hint(*n));
  for (std::uint32_t i = 0; i < *n; ++i) {
    T v{};
    if (auto s = Codec<T>::read(r, v); !s) return s;
    add(std::move(v));
  }
  r.leave();
  return {};
}

template <class T, class Add>
Status read_json_sequence(jsonio::Reader& r, std::string_view expected, Add&& add) {
  auto k = r.peek();
  if (!k) return fail(k.error());
  if (*k != jsonio::Kind::Array) return fail(json_type_error(r, expected));
  if (auto s = r.begin_array(); !s) return s;
  while (true) {
    auto more = r.next_element();
    if (!more) return fail(more.error());
    if (!*more) return {};
    T v{};
    if (auto s = Codec<T>::read_json(r, v); !s) return s;
    add(std::move(v));
  }
}

template <class T>
struct Codec<std::vector<T>> {
  static void write(msgpack::Writer& w, const std::vector<T>& v, const WriteOptions& o) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (o.bytes_as_bin) return w.bin(v);
    }
    w.array_header(v.size());
    for (const auto& e : v) Codec<T>::write(w, e, o);
  }
  static Status read(msgpack::Reader& r, std::vector<T>& out) {
    out.clear();
    return read_sequence<T>(
        r, "a sequence", [&](std::size_t n) { out.reserve(n); },
        [&](T&& v) { out.push_back(std::move(v)); });
  }
  static Json to_json(const std::vector<T>& v) {
    Json j = Json::array();
    for (const auto& e : v) j.push_back(Codec<T>::to_json(e));
    return j;
  }
  static Status read_json(jsonio::Reader& r, std::vector<T>& out) {
    out.clear();
    return read_json_sequence<T>(r, "a sequence", [&](T&& v) { out.push_back(std::move(v)); });
  }
};

template <class S>
void reserve_set(S& s, std::size_t n) {
  if constexpr (requires { s.reserve(n); }) s.reserve(n);
}

template <class S>
struct SetCodec {
  using T = typename S::value_type;
  static void write(msgpack::Writer& w, const S& v, const WriteOptions& o) {
    w.array_header(v.size());
    for (const auto& e : v) Codec<T>::write(w, e, o);
  }
  static Status read(msgpack::Reader& r, S& out) {
    out.clear();
    return read_sequence<T>(
        r, "a sequence", [&](std::size_t n) { reserve_set(out, n); },
        [&](T&& v) { out.insert(std::move(v)); });
  }
  static Json to_json(const S& v) {
    Json j = Json::array();
    for (const auto& e : v) j.push_back(Codec<T>::to_json(e));
    return j;
  }
  static Status read_json(jsonio::Reader& r, S& out) {
    out.clear();
    return read_json_sequence<T>(r, "a sequence", [&](T&& v) { out.insert(std::move(v)); });
  }
};
template <class T, class H, class E>
struct Codec<std::unordered_set<T, H, E>> : SetCodec<std::unordered_set<T, H, E>> {};
template <class T, class C>
struct Codec<std::set<T, C>> : SetCodec<std::set<T, C>> {};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static std::string expecting() { return "an array of length " + std::to_string(N); }
  static void write(msgpack::Writer& w, const std::array<T, N>& v, const WriteOptions& o) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (o.bytes_as_bin) return w.bin(v);
    }
    w.array_header(N);
    for (const auto& e : v) Codec<T>::write(w, e, o);
  }
  static Status read(msgpack::Reader& r, std::array<T, N>& out) {
    auto f = r.peek_family();
    if (!f) return fail(f.error());
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (*f == msgpack::Family::Bin) {
        auto b = r.read_bin();
        if (!b) return fail(b.error());
        if (b->size() < N) return fail(invalid_length(b->size(), expecting()));
        // A longer one is refused, as a longer array is: never cut down unseen.
        if (b->size() > N) return fail(length_mismatch(N));
        std::copy_n(b->begin(), N, out.begin());
        return {};
      }
    }
    if (*f != msgpack::Family::Array && *f != msgpack::Family::Bin) {
      return fail(type_error_here(r, expecting()));
    }
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= *n) return fail(invalid_length(*n, expecting()));
      if (auto s = Codec<T>::read(r, out[i]); !s) return s;
    }
    if (*n > N) return fail(length_mismatch(N));
    r.leave();
    return {};
  }
  static Json to_json(const std::array<T, N>& v) {
    Json j = Json::array();
    for (const auto& e : v) j.push_back(Codec<T>::to_json(e));
    return j;
  }
  static Status read_json(jsonio::Reader& r, std::array<T, N>& out) {
    auto k = r.peek();
    if (!k) return fail(k.error());
    if (*k != jsonio::Kind::Array) return fail(json_type_error(r, expecting()));
    if (auto s = r.begin_array(); !s) return s;
    for (std::size_t i = 0; i < N; ++i) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) return fail(invalid_length(i, expecting()));
      if (auto s = Codec<T>::read_json(r, out[i]); !s) return s;
    }
    return r.end_sequence();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void write(msgpack::Writer& w, const std::pair<A, B>& v, const WriteOptions& o) {
    w.array_header(2);
    Codec<A>::write(w, v.first, o);
    Codec<B>::write(w, v.second, o);
  }
  static Status read(msgpack::Reader& r, std::pair<A, B>& out) {
    constexpr std::string_view what = "a tuple of size 2";
    auto f = r.peek_family();
    if (!f) return fail(f.error());
    if (*f != msgpack::Family::Array && *f != msgpack::Family::Bin) {
      return fail(type_error_here(r, what));
    }
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    if (*n < 1) return fail(invalid_length(*n, what));
    if (auto s = Codec<A>::read(r, out.first); !s) return s;
    if (*n < 2) return fail(invalid_length(*n, what));
    if (auto s = Codec<B>::read(r, out.second); !s) return s;
    if (*n > 2) return fail(length_mismatch(2));
    r.leave();
    return {};
  }
  static Json to_json(const std::pair<A, B>& v) {
    return Json::array({Codec<A>::to_json(v.first), Codec<B>::to_json(v.second)});
  }
  static Status read_json(jsonio::Reader& r, std::pair<A, B>& out) {
    constexpr std::string_view what = "a tuple of size 2";
    auto k = r.peek();
    if (!k) return fail(k.error());
    if (*k != jsonio::Kind::Array) return fail(json_type_error(r, what));
    if (auto s = r.begin_array(); !s) return s;
    auto more = r.next_element();
    if (!more) return fail(more.error());
    if (!*more) return fail(invalid_length(0, what));
    if (auto s = Codec<A>::read_json(r, out.first); !s) return s;
    more = r.next_element();
    if (!more) return fail(more.error());
    if (!*more) return fail(invalid_length(1, what));
    if (auto s = Codec<B>::read_json(r, out.second); !s) return s;
    return r.end_sequence();
  }
};

// ---- maps ----
// A JSON member name for a map key: texts as they are, integers in decimal.
template <class K>
std::string json_key(const K& k) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>) {
    return std::string(k);
  } else if constexpr (Integral<K>) {
    return std::to_string(k);
  } else {
    // A record or byte string cannot name a JSON member.
    throw WriteError("key must be a string");
  }
}

// A map key from a JSON member name: texts as they are, integers from decimal.
template <class K>
Status key_from_json(const std::string& name, K& out) {
  if constexpr (std::is_constructible_v<K, const std::string&>) {
    out = K(name);
    return {};
  } else if constexpr (Integral<K>) {
    jsonio::Reader kr(name);
    auto n = kr.read_number();
    if (!n || !kr.finish() || n->type == jsonio::Number::Type::Float) {
      return fail(invalid_type(msgpack::describe_string(name), int_name<K>()));
    }
    msgpack::Integer v;
    v.negative = n->type == jsonio::Number::Type::Signed;
    v.u = n->u;
    v.i = n->i;
    return narrow(v, out);
  } else {
    return fail(custom("key must be a string"));
  }
}

template <class M>
struct MapCodec {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  static void write(msgpack::Writer& w, const M& v, const WriteOptions& o) {
    w.map_header(v.size());
    for (const auto& [k, e] : v) {
      Codec<K>::write(w, k, o);
      Codec<V>::write(w, e, o);
    }
  }
  static Status read(msgpack::Reader& r, M& out) {
    out.clear();
    auto f = r.peek_family();
    if (!f) return fail(f.error());
    if (*f != msgpack::Family::Map) return fail(type_error_here(r, "a map"));
    auto n = r.enter_map();
    if (!n) return fail(n.error());
    for (std::uint32_t i = 0; i < *n; ++i) {
      K k{};
      if (auto s = Codec<K>::read(r, k); !s) return s;
      V v{};
      if (auto s = Codec<V>::read(r, v); !s) return s;
      out.insert_or_assign(std::move(k), std::move(v));
    }
    r.leave();
    return {};
  }
  static Json to_json(const M& v) {
    Json j = Json::object();
    for (const auto& [k, e] : v) j[json_key(k)] = Codec<V>::to_json(e);
    return j;
  }
  static Status read_json(jsonio::Reader& r, M& out) {
    out.clear();
    auto kind = r.peek();
    if (!kind) return fail(kind.error());
    if (*kind != jsonio::Kind::Object) return fail(json_type_error(r, "a map"));
    if (auto s = r.begin_object(); !s) return s;
    while (true) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) return {};
      K k{};
      if (auto s = key_from_json(**key, k); !s) return s;
      V v{};
      if (auto s = Codec<V>::read_json(r, v); !s) return s;
      out.insert_or_assign(std::move(k), std::move(v));
    }
  }
};
template <class K, class V, class C, class A>
struct Codec<std::map<K, V, C, A>> : MapCodec<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct Codec<std::unordered_map<K, V, H, E, A>> : MapCodec<std::unordered_map<K, V, H, E, A>> {};

// ---- buffered values ----
template <>
struct Codec<msgpack::Value> {
  static void write(msgpack::Writer& w, const msgpack::Value& v, const WriteOptions&) {
    msgpack::write_value(w, v);
  }
  static Status read(msgpack::Reader& r, msgpack::Value& out);
  static Json to_json(const msgpack::Value& v);
  static Status read_json(jsonio::Reader& r, msgpack::Value& out);
};

// Generic JSON values (a claim, an outlet's output): in MessagePack as the
// matching maps, arrays, strings and numbers.
template <class J>
  requires std::is_same_v<J, nlohmann::json> || std::is_same_v<J, nlohmann::ordered_json>
struct Codec<J> {
  static void write(msgpack::Writer& w, const J& v, const WriteOptions& o) {
    switch (v.type()) {
      case nlohmann::json::value_t::null: return w.nil();
      case nlohmann::json::value_t::boolean: return w.boolean(v.template get<bool>());
      case nlohmann::json::value_t::number_unsigned: return w.uint(v.template get<std::uint64_t>());
      case nlohmann::json::value_t::number_integer: return w.sint(v.template get<std::int64_t>());
      case nlohmann::json::value_t::number_float: return w.f64(v.template get<double>());
      case nlohmann::json::value_t::string: return w.str(v.template get_ref<const std::string&>());
      case nlohmann::json::value_t::array:
        w.array_header(v.size());
        for (const auto& e : v) write(w, e, o);
        return;
      case nlohmann::json::value_t::object:
        w.map_header(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) {
          w.str(it.key());
          write(w, it.value(), o);
        }
        return;
      default: return w.fail(custom("a JSON value of this kind has no MessagePack form"));
    }
  }
  static Status read(msgpack::Reader& r, J& out) {
    msgpack::Value v;
    if (auto s = Codec<msgpack::Value>::read(r, v); !s) return s;
    return from_value(v, out);
  }
  static Status from_value(const msgpack::Value& v, J& out) {
    if (v.is<msgpack::Nil>()) {
      out = nullptr;
    } else if (v.is<bool>()) {
      out = v.as<bool>();
    } else if (v.is<std::uint64_t>()) {
      out = v.as<std::uint64_t>();
    } else if (v.is<std::int64_t>()) {
      out = v.as<std::int64_t>();
    } else if (v.is<float>()) {
      out = static_cast<double>(v.as<float>());
    } else if (v.is<double>()) {
      out = v.as<double>();
    } else if (v.is<std::string>()) {
      if (auto bad = util::check_utf8(v.as<std::string>())) {
        return fail(Error(ErrorKind::Utf8, "string found to be invalid utf8: " + bad->text()));
      }
      out = v.as<std::string>();
    } else if (v.is<msgpack::Array>()) {
      out = J::array();
      for (const auto& e : v.as<msgpack::Array>()) {
        J x;
        if (auto s = from_value(e, x); !s) return s;
        out.push_back(std::move(x));
      }
    } else if (v.is<msgpack::Map>()) {
      out = J::object();
      for (const auto& entry : v.as<msgpack::Map>()) {
        const msgpack::Value& k = entry.first;
        if (!k.is<std::string>()) return fail(custom("key must be a string"));
        J x;
        if (auto s = from_value(entry.second, x); !s) return s;
        out[k.as<std::string>()] = std::move(x);
      }
    } else {
      return fail(invalid_type("byte array", "any valid JSON value"));
    }
    return {};
  }
  static Json to_json(const J& v) { return Json(v); }
  static Status read_json(jsonio::Reader& r, J& out) {
    if constexpr (std::is_same_v<J, nlohmann::json>) {
      auto v = r.read_value();
      if (!v) return fail(v.error());
      out = std::move(*v);
    } else {
      auto v = r.read_ordered_value();
      if (!v) return fail(v.error());
      out = std::move(*v);
    }
    return {};
  }
};

}  // namespace record
