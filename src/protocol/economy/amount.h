#pragma once
// Amounts of money: a count of a currency's smallest unit. Human-readable
// encodings (JSON) carry the one canonical decimal text of the value, so equal
// amounts always encode to equal bytes; MessagePack carries the integer.
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "record/record.h"

namespace qor::protocol::economy::types {

struct Amount {
  std::uint64_t value = 0;

  constexpr Amount() = default;
  constexpr explicit Amount(std::uint64_t v) : value(v) {}
  auto operator<=>(const Amount&) const = default;

  std::string to_string() const { return std::to_string(value); }   // "5"
  std::string debug() const { return "Amount(" + to_string() + ")"; }  // "Amount(5)"
};

inline std::ostream& operator<<(std::ostream& os, const Amount& a) { return os << a.value; }

// Money never wraps: sums stop at the largest value, differences at zero.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return (a != 0 && b > UINT64_MAX / a) ? UINT64_MAX : a * b;
}
constexpr Amount saturating_add(Amount a, Amount b) { return Amount(saturating_add(a.value, b.value)); }
constexpr Amount saturating_sub(Amount a, Amount b) { return Amount(saturating_sub(a.value, b.value)); }

// The value when `text` is exactly the decimal form of an unsigned (signed)
// 64-bit integer: digits only ("-" first for a negative value), no leading
// zero, no "+", no "-0", no overflow.
std::optional<std::uint64_t> parse_canonical_u64_str(std::string_view text);
std::optional<std::int64_t> parse_canonical_i64_str(std::string_view text);

inline constexpr std::string_view AMOUNT_EXPECTING =
    "a canonical base-10 decimal string encoding an unsigned smallest-unit integer (ADR-060, human-readable "
    "formats), e.g. \"1000000\" or \"0\", or a native u64 (binary formats)";

}  // namespace qor::protocol::economy::types

namespace record {

// MessagePack: an unsigned integer (signed encodings refused whatever their
// value). JSON: a canonical decimal string only.
template <>
struct Codec<qor::protocol::economy::types::Amount> {
  static void write(msgpack::Writer& w, const qor::protocol::economy::types::Amount& v, const WriteOptions&) {
    w.uint(v.value);
  }
  static Status read(msgpack::Reader& r, qor::protocol::economy::types::Amount& out);
  static Json to_json(const qor::protocol::economy::types::Amount& v) { return Json(v.to_string()); }
  static Status read_json(jsonio::Reader& r, qor::protocol::economy::types::Amount& out);
};

}  // namespace record
