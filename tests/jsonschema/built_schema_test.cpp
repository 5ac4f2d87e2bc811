// Schemas built in C++ rather than parsed: nlohmann stores int literals as
// signed integers, and count keywords must still take effect.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jsonschema/validator.h"

namespace {

using nlohmann::json;

TEST(BuiltSchema, SignedIntegerCountsAreHonoured) {
  const json schema = {{"type", "object"},
                       {"properties",
                        {{"tags", {{"type", "array"}, {"minItems", 1}, {"maxItems", 2}}},
                         {"name", {{"type", "string"}, {"minLength", 2}, {"maxLength", 3}}}}},
                       {"minProperties", 1}};
  ASSERT_TRUE(schema["minProperties"].is_number_integer() && !schema["minProperties"].is_number_unsigned());
  auto v = jsonschema::Validator::compile(schema);
  ASSERT_TRUE(v.has_value()) << v.error();
  const std::pair<json, bool> cases[] = {
      {json::parse(R"({"tags": ["a"], "name": "ab"})"), true},
      {json::parse(R"({"tags": [], "name": "ab"})"), false},
      {json::parse(R"({"tags": ["a", "b", "c"]})"), false},
      {json::parse(R"({"name": "a"})"), false},
      {json::parse(R"({"name": "abcd"})"), false},
      {json::parse(R"({})"), false},
  };
  for (const auto& [instance, valid] : cases) EXPECT_EQ(v->is_valid(instance), valid) << instance.dump();
}

}  // namespace
