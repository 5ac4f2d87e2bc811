#pragma once
// Fixed-point multipliers: a signed count of millionths (1'000'000 is 1.0).
// Human-readable encodings carry the signed decimal text, MessagePack the
// integer.
#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "record/record.h"

namespace qor::protocol::economy::types {

struct Coefficient {
  static constexpr std::int64_t SCALE = 1'000'000;
  std::int64_t value = 0;

  constexpr Coefficient() = default;
  constexpr explicit Coefficient(std::int64_t v) : value(v) {}
  auto operator<=>(const Coefficient&) const = default;

  std::string to_string() const { return std::to_string(value); }
};

inline std::ostream& operator<<(std::ostream& os, const Coefficient& c) { return os << c.value; }

inline constexpr std::string_view COEFFICIENT_EXPECTING =
    "a canonical base-10 decimal string encoding a signed fixed-point integer (ADR-060, human-readable "
    "formats), e.g. \"1500000\", \"-500000\" or \"0\", or a native i64 (binary formats)";

}  // namespace qor::protocol::economy::types

namespace record {

// MessagePack: any integer encoding whose value fits in i64. JSON: the
// canonical signed decimal string only.
template <>
struct Codec<qor::protocol::economy::types::Coefficient> {
  using C = qor::protocol::economy::types::Coefficient;
  static void write(msgpack::Writer& w, const C& v, const WriteOptions&) { w.sint(v.value); }
  static Status read(msgpack::Reader& r, C& out);
  static Json to_json(const C& v) { return Json(v.to_string()); }
  static Status read_json(jsonio::Reader& r, C& out);
};

}  // namespace record
