#pragma once
// Currency codes: four bytes, the code's text followed by zero bytes. Any four
// bytes are a code; the text is what precedes the first zero byte.
#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "record/record.h"

namespace qor::protocol::economy::types {

struct CurrencyCode {
  std::array<std::uint8_t, 4> bytes{};

  bool operator==(const CurrencyCode&) const = default;
  auto operator<=>(const CurrencyCode&) const = default;

  // "ABC" from the text (at most four bytes; the rest is cut off).
  static CurrencyCode from_text(std::string_view text);
  // The bytes before the first zero byte, or "" when they are not valid UTF-8.
  std::string_view as_str() const;
};

inline std::ostream& operator<<(std::ostream& os, const CurrencyCode& c) { return os << c.as_str(); }

inline constexpr std::string_view CURRENCY_CODE_EXPECTING = "an array of length 4";

}  // namespace qor::protocol::economy::types

namespace record {

// An array of four integers 0..255 in every encoding.
template <>
struct Codec<qor::protocol::economy::types::CurrencyCode> {
  using CC = qor::protocol::economy::types::CurrencyCode;
  static void write(msgpack::Writer& w, const CC& v, const WriteOptions&) {
    w.array_header(4);
    for (auto b : v.bytes) w.uint(b);
  }
  static Status read(msgpack::Reader& r, CC& out);
  static Json to_json(const CC& v) { return Codec<std::array<std::uint8_t, 4>>::to_json(v.bytes); }
  static Status read_json(jsonio::Reader& r, CC& out) {
    return Codec<std::array<std::uint8_t, 4>>::read_json(r, out.bytes);
  }
};

}  // namespace record
