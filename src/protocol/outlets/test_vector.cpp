#include "protocol/outlets/test_vector.h"

namespace qor::protocol::context::outlets::registry {

namespace {

using T = nlohmann::json::value_t;

// A signed value that is not negative is the same number as an unsigned one.
enum class NumberKind { NonNegative, Negative, Float, None };

NumberKind number_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case T::number_unsigned: return NumberKind::NonNegative;
    case T::number_integer: return v.get<std::int64_t>() < 0 ? NumberKind::Negative : NumberKind::NonNegative;
    case T::number_float: return NumberKind::Float;
    default: return NumberKind::None;
  }
}

}  // namespace

bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b) {
  NumberKind ka = number_kind(a);
  NumberKind kb = number_kind(b);
  if (ka != NumberKind::None || kb != NumberKind::None) {
    if (ka != kb) return false;
    switch (ka) {
      case NumberKind::NonNegative:
        return (a.is_number_unsigned() ? a.get<std::uint64_t>() : static_cast<std::uint64_t>(a.get<std::int64_t>())) ==
               (b.is_number_unsigned() ? b.get<std::uint64_t>() : static_cast<std::uint64_t>(b.get<std::int64_t>()));
      case NumberKind::Negative: return a.get<std::int64_t>() == b.get<std::int64_t>();
      default: return a.get<double>() == b.get<double>();  // NaN is unequal to everything
    }
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_values_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case T::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_values_equal(it.value(), *other)) return false;
      }
      return true;
    }
    default: return a == b;  // null, boolean, string, binary
  }
}

bool operator==(const OutletTestVector& a, const OutletTestVector& b) {
  return a.description == b.description && json_values_equal(a.input, b.input) &&
         json_values_equal(a.expected_output, b.expected_output);
}

}  // namespace qor::protocol::context::outlets::registry
