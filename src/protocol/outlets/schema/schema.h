#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

// The checks an outlet's JSON Schemas pass: a structural test of one schema
// at registration, the specificity floor, and full validation of a value.
// All three are pure functions of their arguments.
namespace qor::protocol::context::outlets::schema {

using Json = nlohmann::json;

// "null", "boolean", "number", "string", "array" or "object".
std::string_view json_type_name(const Json& value);

// Why `validate_schema` refused a schema.
struct SchemaValidationError {
  enum class Kind { NotAnObject, MissingType, TypeNotString, UnrecognizedType };
  Kind kind;
  // The JSON type name (NotAnObject, TypeNotString) or the "type" string
  // as given (UnrecognizedType); empty for MissingType.
  std::string value;

  std::string message() const;
  bool operator==(const SchemaValidationError&) const = default;
};

// Only the top level is examined: it must be an object whose "type" is one of
// the seven JSON Schema type names.
tl::expected<void, SchemaValidationError> validate_schema(const Json& schema);

inline constexpr std::uint64_t SPECIFICITY_FLOOR = 2;

// The side that fell short of the floor ("input" or "output") and its count
// of top-level properties.
struct SpecificityShortfall {
  std::string_view side;
  std::uint64_t count;
  bool operator==(const SpecificityShortfall&) const = default;
};

// Met when the input or the output schema declares at least
// SPECIFICITY_FLOOR top-level properties.
tl::expected<void, SpecificityShortfall> validate_specificity_floor(const Json& input_schema,
                                                                    const Json& output_schema);

// Compiles `schema` (dialect from "$schema", 2020-12 by default) and validates
// `value` against it. Fails with "schema is not a JSON object",
// "invalid schema: {detail}" or "schema validation failed: {detail}".
tl::expected<void, std::string> validate_value_against_schema(const Json& value, const Json& schema);

}  // namespace qor::protocol::context::outlets::schema
