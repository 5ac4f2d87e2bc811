#include "protocol/outlets/schema/schema.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace qor::protocol::context::outlets::schema;
using Kind = SchemaValidationError::Kind;

TEST(ValidateSchema, LooksOnlyAtTheTopLevelType) {
  struct Case {
    const char* schema;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"type":"object"})", nullptr},
      {R"({"type":"integer"})", nullptr},
      {R"({"type":"object","properties":{"a":{"type":"text"}}})", nullptr},
      {R"({})", "schema is missing the required \"type\" field"},
      {R"(true)", "schema must be a JSON object, got boolean"},
      {R"(3.5)", "schema must be a JSON object, got number"},
      {R"([])", "schema must be a JSON object, got array"},
      {R"({"type":["object","null"]})", "schema \"type\" field must be a string, got array"},
      {R"({"type":null})", "schema \"type\" field must be a string, got null"},
      {R"({"type":7})", "schema \"type\" field must be a string, got number"},
      {R"({"type":"Object"})", "unrecognized JSON Schema type: \"Object\""},
      {R"({"type":"text"})", "unrecognized JSON Schema type: \"text\""},
  };
  for (const auto& c : cases) {
    auto result = validate_schema(json::parse(c.schema));
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.schema;
    } else {
      ASSERT_FALSE(result.has_value()) << c.schema;
      EXPECT_EQ(result.error().message(), c.error) << c.schema;
    }
  }
  EXPECT_EQ(validate_schema(json::parse(R"({"type":"Object"})")).error(),
            (SchemaValidationError{Kind::UnrecognizedType, "Object"}));
}

TEST(SpecificityFloor, CountsTopLevelPropertiesAndNamesTheWeakerSide) {
  struct Case {
    const char* input;
    const char* output;
    bool met;
    std::string_view side;
    std::uint64_t count;
  };
  const Case cases[] = {
      {R"({"properties":{"a":{},"b":{}}})", R"({})", true, "", 0},
      {R"({})", R"({"properties":{"a":{},"b":{},"c":{}}})", true, "", 0},
      {R"({"properties":{"a":{}}})", R"({"properties":{"b":{}}})", false, "input", 1},
      {R"({"properties":{"a":{}}})", R"({"type":"object"})", false, "output", 0},
      {R"({"type":"object"})", R"({"properties":{"a":{}}})", false, "input", 0},
      {R"({"properties":{"a":{}}})", R"({"properties":["x","y"]})", false, "output", 0},
      {R"({"required":["a","b","c","d","e"]})", R"(true)", false, "input", 0},
      {R"({"properties":{"a":{"properties":{"x":{},"y":{}}}}})", R"("x")", false, "output", 0},
  };
  for (const auto& c : cases) {
    auto result = validate_specificity_floor(json::parse(c.input), json::parse(c.output));
    if (c.met) {
      EXPECT_TRUE(result.has_value()) << c.input << " / " << c.output;
    } else {
      ASSERT_FALSE(result.has_value()) << c.input << " / " << c.output;
      EXPECT_EQ(result.error(), (SpecificityShortfall{c.side, c.count})) << c.input << " / " << c.output;
    }
  }
}

struct TextCase {
  const char* schema;
  const char* value;
  const char* text;  // the whole error text, or its beginning when it ends in "..."
};

// One case per violation text the validator reports, and the three failures
// of the check itself.
const TextCase TEXT_CASES[] = {
    {R"({"type":"integer"})", R"("abc")", R"(schema validation failed: "abc" is not of type "integer")"},
    {R"({"type":["string","null","array"]})", "5", R"(schema validation failed: 5 is not of types "array", "null", "string")"},
    {R"({"type":"object","required":["name"]})", "{}", R"(schema validation failed: "name" is a required property)"},
    {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"b":2})",
     "schema validation failed: Additional properties are not allowed ('b' was unexpected)"},
    {R"({"additionalProperties":false})", R"({"y":1,"x":2})",
     "schema validation failed: Additional properties are not allowed ('x', 'y' were unexpected)"},
    {R"({"$schema":"http://json-schema.org/draft-07/schema#","items":[{}],"additionalItems":false})", "[1,2]",
     "schema validation failed: Additional items are not allowed (2 was unexpected)"},
    {R"({"$schema":"http://json-schema.org/draft-07/schema#","items":[{}],"additionalItems":false})", R"([1,2,"c"])",
     R"(schema validation failed: Additional items are not allowed (2, "c" were unexpected))"},
    {R"({"unevaluatedProperties":false})", R"({"a":1})",
     "schema validation failed: Unevaluated properties are not allowed ('a' was unexpected)"},
    {R"({"properties":{"a":{}},"unevaluatedProperties":false})", R"({"a":1,"b":2,"c":3})",
     "schema validation failed: Unevaluated properties are not allowed ('b', 'c' were unexpected)"},
    {R"({"prefixItems":[{}],"unevaluatedItems":false})", "[1,2]",
     "schema validation failed: Unevaluated items are not allowed (2 was unexpected)"},
    {R"({"prefixItems":[{}],"unevaluatedItems":false})", "[1,2,[3]]",
     "schema validation failed: Unevaluated items are not allowed (2, [3] were unexpected)"},
    {R"({"enum":[1,"a",null]})", "2", R"(schema validation failed: 2 is not one of [1,"a",null])"},
    {R"({"const":{"a":[1,2]}})", "2", R"(schema validation failed: {"a":[1,2]} was expected)"},
    {R"({"anyOf":[{"type":"string"},{"minimum":5}]})", "1",
     "schema validation failed: 1 is not valid under any of the schemas listed in the 'anyOf' keyword"},
    {R"({"oneOf":[{"type":"string"},{"minimum":5}]})", "1",
     "schema validation failed: 1 is not valid under any of the schemas listed in the 'oneOf' keyword"},
    {R"({"oneOf":[{"type":"integer"},{"minimum":0}]})", "1",
     "schema validation failed: 1 is valid under more than one of the schemas listed in the 'oneOf' keyword"},
    {R"({"not":{"type":"string"}})", R"("x")", R"(schema validation failed: {"type":"string"} is not allowed for "x")"},
    {R"({"contains":{"type":"string"}})", "[1,2]",
     "schema validation failed: None of [1,2] are valid under the given schema"},
    {R"({"properties":{"a":false}})", R"({"a":[true]})", "schema validation failed: False schema does not allow [true]"},
    {R"({"minimum":5})", "3", "schema validation failed: 3 is less than the minimum of 5"},
    {R"({"maximum":2.5})", "3", "schema validation failed: 3 is greater than the maximum of 2.5"},
    {R"({"exclusiveMinimum":5})", "5", "schema validation failed: 5 is less than or equal to the minimum of 5"},
    {R"({"exclusiveMaximum":5})", "5.0", "schema validation failed: 5.0 is greater than or equal to the maximum of 5"},
    {R"({"multipleOf":3})", "7", "schema validation failed: 7 is not a multiple of 3"},
    {R"({"minLength":3})", R"("ab")", R"(schema validation failed: "ab" is shorter than 3 characters)"},
    {R"({"minLength":1})", R"("")", R"(schema validation failed: "" is shorter than 1 character)"},
    {R"({"maxLength":1})", R"("éa")", R"(schema validation failed: "éa" is longer than 1 character)"},
    {R"({"maxLength":2})", R"("abc")", R"(schema validation failed: "abc" is longer than 2 characters)"},
    {R"({"minItems":2})", "[1]", "schema validation failed: [1] has less than 2 items"},
    {R"({"minItems":1})", "[]", "schema validation failed: [] has less than 1 item"},
    {R"({"maxItems":1})", "[1,2]", "schema validation failed: [1,2] has more than 1 item"},
    {R"({"maxItems":2})", "[1,2,3]", "schema validation failed: [1,2,3] has more than 2 items"},
    {R"({"minProperties":1})", "{}", "schema validation failed: {} has less than 1 property"},
    {R"({"minProperties":2})", R"({"a":1})", R"(schema validation failed: {"a":1} has less than 2 properties)"},
    {R"({"maxProperties":1})", R"({"a":1,"b":2})", R"(schema validation failed: {"a":1,"b":2} has more than 1 property)"},
    {R"({"maxProperties":0})", R"({"a":1})", R"(schema validation failed: {"a":1} has more than 0 properties)"},
    {R"({"uniqueItems":true})", "[1,2,1.0]", "schema validation failed: [1,2,1.0] has non-unique elements"},
    {R"({"pattern":"^\\d+$"})", R"("12a")", R"(schema validation failed: "12a" does not match "^\d+$")"},
    {R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"string","format":"email"})", R"("x")",
     R"(schema validation failed: "x" is not a "email")"},
    {R"({"$schema":"http://json-schema.org/draft-07/schema#","contentEncoding":"base64"})", R"("!!")",
     R"(schema validation failed: "!!" is not compliant with "base64" content encoding)"},
    {R"({"$schema":"http://json-schema.org/draft-07/schema#","contentMediaType":"application/json"})", R"("{")",
     R"(schema validation failed: "{" is not compliant with "application/json" media type)"},
    {R"({"propertyNames":{"maxLength":2}})", R"({"abc":1})",
     R"(schema validation failed: "abc" is longer than 2 characters)"},
    // The first violation only, though the value has two.
    {R"({"type":"object","required":["a","b"]})", "{}", R"(schema validation failed: "a" is a required property)"},
    // Compilation failures.
    {R"({"$schema":"http://example.com/custom-meta"})", "1",
     "invalid schema: Unknown specification: http://example.com/custom-meta"},
    {R"({"$ref":"http://example.com/other.json#/x"})", "1",
     "invalid schema: Resource 'http://example.com/other.json' is not present in a registry and retrieving it failed: ..."},
    {R"({"type":"object","properties":{"a":{"type":"text"}}})", "{}",
     "invalid schema: \"text\" is not valid under any of the schemas listed in the 'anyOf' keyword"},
    {R"({"$schema":"http://json-schema.org/draft-04/schema#","minLength":-1})", "1",
     "invalid schema: -1 is less than the minimum of 0"},
    {R"({"pattern":"(unclosed"})", R"("x")", "invalid schema: ..."},
    {"true", "1", "schema is not a JSON object"},
    {"[]", "1", "schema is not a JSON object"},
};

TEST(ValidateValueAgainstSchema, ReportsTheValidatorsTexts) {
  for (const auto& c : TEXT_CASES) {
    auto result = validate_value_against_schema(json::parse(c.value), json::parse(c.schema));
    ASSERT_FALSE(result.has_value()) << c.schema << " / " << c.value;
    std::string_view expected = c.text;
    if (expected.ends_with("...")) {
      expected.remove_suffix(3);
      EXPECT_TRUE(result.error().starts_with(expected)) << c.schema << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), expected) << c.schema << " / " << c.value;
    }
  }
}

TEST(ValidateValueAgainstSchema, AcceptsValidValuesAndPicksTheDialect) {
  struct Case {
    const char* schema;
    const char* value;
  };
  const Case accepted[] = {
      {R"({"type":"object","required":["name"]})", R"({"name":1})"},
      // "format" only annotates without "$schema" (2020-12) and under 2019-09.
      {R"({"type":"string","format":"email"})", R"("x")"},
      {R"({"$schema":"https://json-schema.org/draft/2019-09/schema","format":"email"})", R"("x")"},
      {R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"string","format":"email"})", R"("a@b.org")"},
      // The draft 7 URI with and without its "#".
      {R"({"$schema":"http://json-schema.org/draft-07/schema#","items":[{"type":"string"}]})", R"(["a",1])"},
      {R"({"$schema":"http://json-schema.org/draft-07/schema","dependencies":{"a":["b"]}})", R"({"b":1})"},
      // A non-string "$schema" leaves 2020-12, whose meta-schema then decides.
      {R"({"$ref":"#/$defs/n","$defs":{"n":{"type":"number"}}})", "1.5"},
      // References to the standard meta-schemas resolve from the library.
      {R"({"$ref":"http://json-schema.org/draft-07/schema#"})", R"({"type":"string"})"},
  };
  for (const auto& c : accepted) {
    auto result = validate_value_against_schema(json::parse(c.value), json::parse(c.schema));
    EXPECT_TRUE(result.has_value()) << c.schema << ": " << result.error();
  }
  EXPECT_FALSE(validate_value_against_schema(json::parse(R"({"type":"text"})"),
                                             json::parse(R"({"$ref":"http://json-schema.org/draft-07/schema#"})"))
                   .has_value());
}

}  // namespace
