#pragma once
// A decoded MessagePack value of any shape, for records that buffer a value
// before deciding what it is (for example messages tagged by a field).
// Integers keep their sign, not their encoding: non-negative values are
// `std::uint64_t`, negative ones `std::int64_t`. A str keeps its raw bytes,
// which need not be UTF-8.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bytes/bytes.h"

namespace msgpack {

class Writer;

struct Value;
using Array = std::vector<Value>;
using Map = std::vector<std::pair<Value, Value>>;
struct Ext {
  std::int8_t type = 0;
  util::Bytes data;
  friend bool operator==(const Ext&, const Ext&) = default;
};
struct Nil {
  friend bool operator==(Nil, Nil) { return true; }
};

struct Value {
  using Storage = std::variant<Nil, bool, std::uint64_t, std::int64_t, float, double, std::string,
                               util::Bytes, Array, Map, Ext>;
  Storage v;

  Value() = default;
  template <class T>
    requires std::is_constructible_v<Storage, T&&>
  Value(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit on purpose
  Value(int x) : v(x < 0 ? Storage(std::int64_t{x}) : Storage(std::uint64_t(x))) {}
  Value(const char* s) : v(std::string(s)) {}

  template <class T>
  bool is() const { return std::holds_alternative<T>(v); }
  template <class T>
  const T& as() const { return std::get<T>(v); }
  template <class T>
  T& as() { return std::get<T>(v); }

  friend bool operator==(const Value&, const Value&) = default;
};

// Writes `v` with the shortest headers; a negative integer as a signed form.
void write_value(Writer& w, const Value& v);

}  // namespace msgpack
