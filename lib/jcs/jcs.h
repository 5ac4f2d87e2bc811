#pragma once
// Canonical JSON (RFC 8785): the bytes that hashes, signatures and set
// orderings are taken over.
//
// - object members ordered by their names as UTF-16 code units (a prefix first),
// - strings with only the required escapes (\" \\ \b \t \n \f \r, other
//   controls as \u00xx lowercase), everything else as UTF-8,
// - every number as the nearest double in ECMAScript's shortest form
//   (integers above 2^53 round: 9007199254740993 -> 9007199254740992; 1e+21;
//   1.0 -> 1; -0 -> 0); NaN and the infinities are refused,
// - no whitespace.
//
// Errors are the writer's text, unchanged ("NaN and +/-Infinity are not
// permitted in JSON", "key must be a string", or a value's own text).
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "record/record.h"

namespace jcs {

tl::expected<util::Bytes, std::string> to_vec(const nlohmann::ordered_json& value);
tl::expected<util::Bytes, std::string> to_vec(const nlohmann::json& value);
tl::expected<std::string, std::string> to_string(const nlohmann::ordered_json& value);
tl::expected<std::string, std::string> to_string(const nlohmann::json& value);

// Any value with a JSON form (records, enumerations, containers).
template <class T>
  requires(!std::is_same_v<T, nlohmann::json> && !std::is_same_v<T, nlohmann::ordered_json>)
tl::expected<util::Bytes, std::string> to_vec(const T& value) {
  auto j = record::to_json_value(value);
  if (!j) return tl::unexpected(j.error().message);
  return to_vec(*j);
}
template <class T>
  requires(!std::is_same_v<T, nlohmann::json> && !std::is_same_v<T, nlohmann::ordered_json>)
tl::expected<std::string, std::string> to_string(const T& value) {
  auto j = record::to_json_value(value);
  if (!j) return tl::unexpected(j.error().message);
  return to_string(*j);
}

// ECMAScript's Number::toString of a finite double.
std::string format_number(double v);

}  // namespace jcs
