#include "protocol/outlets/schema/schema.h"

#include <array>

#include "jsonschema/validator.h"

namespace qor::protocol::context::outlets::schema {

std::string_view json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array:
    case Json::value_t::binary: return "array";
    case Json::value_t::object: return "object";
    default: return "null";
  }
}

std::string SchemaValidationError::message() const {
  switch (kind) {
    case Kind::NotAnObject: return "schema must be a JSON object, got " + value;
    case Kind::MissingType: return "schema is missing the required \"type\" field";
    case Kind::TypeNotString: return "schema \"type\" field must be a string, got " + value;
    case Kind::UnrecognizedType: return "unrecognized JSON Schema type: \"" + value + "\"";
  }
  return {};
}

tl::expected<void, SchemaValidationError> validate_schema(const Json& schema) {
  using Kind = SchemaValidationError::Kind;
  if (!schema.is_object()) {
    return tl::unexpected(SchemaValidationError{Kind::NotAnObject, std::string(json_type_name(schema))});
  }
  auto type = schema.find("type");
  if (type == schema.end()) return tl::unexpected(SchemaValidationError{Kind::MissingType, {}});
  if (!type->is_string()) {
    return tl::unexpected(SchemaValidationError{Kind::TypeNotString, std::string(json_type_name(*type))});
  }
  static constexpr std::array<std::string_view, 7> TYPES = {"null",   "boolean", "integer", "number",
                                                            "string", "array",   "object"};
  const auto& name = type->get_ref<const std::string&>();
  for (std::string_view known : TYPES) {
    if (name == known) return {};
  }
  return tl::unexpected(SchemaValidationError{Kind::UnrecognizedType, name});
}

namespace {

std::uint64_t property_count(const Json& schema) {
  if (!schema.is_object()) return 0;
  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return 0;
  return properties->size();
}

}  // namespace

tl::expected<void, SpecificityShortfall> validate_specificity_floor(const Json& input_schema,
                                                                    const Json& output_schema) {
  std::uint64_t input = property_count(input_schema);
  std::uint64_t output = property_count(output_schema);
  if (input >= SPECIFICITY_FLOOR || output >= SPECIFICITY_FLOOR) return {};
  if (input <= output) return tl::unexpected(SpecificityShortfall{"input", input});
  return tl::unexpected(SpecificityShortfall{"output", output});
}

tl::expected<void, std::string> validate_value_against_schema(const Json& value, const Json& schema) {
  if (!schema.is_object()) return tl::unexpected(std::string("schema is not a JSON object"));
  auto validator = jsonschema::Validator::compile(schema);
  if (!validator) return tl::unexpected("invalid schema: " + validator.error());
  auto verdict = validator->validate(value);
  if (!verdict) return tl::unexpected("schema validation failed: " + verdict.error());
  return {};
}

}  // namespace qor::protocol::context::outlets::schema
