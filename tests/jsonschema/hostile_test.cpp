// Schemas and values built to exhaust the validator: each must end in an
// error value, promptly, without a crash or unbounded memory.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "jsonschema/validator.h"

namespace {

using nlohmann::json;
using jsonschema::Validator;

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(Hostile, DeepSchemasAreRefusedAtCompilation) {
  for (int depth : {200, 100000}) {
    json schema = json::parse(nested(R"({"items":)", "{}", "}", depth));
    auto compiled = Validator::compile(schema);
    ASSERT_FALSE(compiled.has_value()) << depth;
    EXPECT_EQ(compiled.error(), "schema nesting exceeds the limit of 128");
  }
  // Within the limit a nested schema works.
  auto fine = Validator::compile(json::parse(nested(R"({"items":)", R"({"type":"integer"})", "}", 40)));
  ASSERT_TRUE(fine.has_value()) << fine.error();
  EXPECT_TRUE(fine->is_valid(json::parse(nested("[", "1", "]", 40))));
  EXPECT_FALSE(fine->is_valid(json::parse(nested("[", R"("x")", "]", 40))));
}

TEST(Hostile, DeepValuesAreRefused) {
  auto recursive = Validator::compile(json::parse(R"({"items":{"$ref":"#"}})"));
  ASSERT_TRUE(recursive.has_value());
  json deep = json::parse(nested("[", "", "]", 100000));
  auto verdict = recursive->validate(deep);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), "value nesting exceeds the limit of 512");
  // Deep enough to pass the value limit, the evaluation itself is bounded.
  jsonschema::Options options;
  options.limits.max_instance_depth = 5000;
  options.limits.max_evaluation_depth = 300;
  auto bounded = Validator::compile(json::parse(R"({"items":{"$ref":"#"}})"), options);
  ASSERT_TRUE(bounded.has_value());
  auto limited = bounded->validate(json::parse(nested("[", "", "]", 4000)));
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error(), "validation exceeded its nesting limit of 300");
}

TEST(Hostile, ReferenceCyclesThatNeverConsumeTheValueAreRefused) {
  const char* cycles[] = {
      R"({"$ref":"#"})",
      R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"allOf":[{"$ref":"#/$defs/a"}]}},"$ref":"#/$defs/a"})",
      R"({"anyOf":[{"type":"string"},{"$ref":"#"}]})",
      R"({"not":{"not":{"$ref":"#"}}})",
      R"({"$schema":"http://json-schema.org/draft-07/schema#","definitions":{"a":{"$ref":"#"}},"if":{"$ref":"#/definitions/a"}})",
  };
  for (const char* text : cycles) {
    auto compiled = Validator::compile(json::parse(text));
    ASSERT_FALSE(compiled.has_value()) << text;
    EXPECT_TRUE(compiled.error().starts_with("infinite recursion")) << compiled.error();
  }
  // Recursion that descends into the value is fine.
  auto list = Validator::compile(json::parse(
      R"({"type":"object","properties":{"value":{"type":"integer"},"next":{"$ref":"#"}},"required":["value"]})"));
  ASSERT_TRUE(list.has_value()) << list.error();
  json chain = json::object({{"value", 0}});
  for (int i = 1; i < 100; ++i) chain = json::object({{"value", i}, {"next", chain}});
  EXPECT_TRUE(list->is_valid(chain));
}

TEST(Hostile, ExponentialSchemasRunOutOfSteps) {
  // d(n) applies d(n-1) twice, so d(60) would take 2^60 evaluations.
  json defs = json::object({{"d0", json::parse(R"({"type":"integer"})")}});
  for (int i = 1; i <= 60; ++i) {
    std::string prev = "#/$defs/d" + std::to_string(i - 1);
    defs["d" + std::to_string(i)] = json::object({{"allOf", json::array({{{"$ref", prev}}, {{"$ref", prev}}})}});
  }
  auto compiled = Validator::compile(json::object({{"$defs", defs}, {"$ref", "#/$defs/d60"}}));
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  auto verdict = compiled->validate(1);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), "validation exceeded its limit of 2000000 steps");
}

TEST(Hostile, PatternsAreBoundedInSizeAndTime) {
  auto huge = Validator::compile(json::object({{"pattern", std::string(100000, 'a')}}));
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().find("longer than 16384 bytes"), std::string::npos) << huge.error();

  // Catastrophic backtracking ends with an error rather than a hang.
  auto evil = Validator::compile(json::parse(R"({"pattern":"^(a+)+$"})"));
  ASSERT_TRUE(evil.has_value());
  auto verdict = evil->validate(std::string(40, 'a') + "!");
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), "regular expression search exceeded its time limit");
  // The same search under a negation is an error too, never a pass.
  auto negated = Validator::compile(json::parse(R"({"not":{"pattern":"^(a+)+$"}})"));
  ASSERT_TRUE(negated.has_value());
  EXPECT_FALSE(negated->validate(std::string(40, 'a') + "!").has_value());
}

TEST(Hostile, OutsideDocumentsAreNeverFetched) {
  const char* outside[] = {
      R"({"$ref":"http://127.0.0.1:1/schema.json"})",
      R"({"$ref":"file:///etc/passwd"})",
      R"({"$ref":"other.json"})",
      R"({"$id":"http://example.com/root.json","properties":{"a":{"$ref":"b.json#/x"}}})",
      R"({"$schema":"http://json-schema.org/draft-04/schema#","$ref":"https://json-schema.org/draft/2020-12/meta/missing"})",
      R"({"$dynamicRef":"http://example.com/x#meta"})",
  };
  for (const char* text : outside) {
    auto compiled = Validator::compile(json::parse(text));
    ASSERT_FALSE(compiled.has_value()) << text;
    EXPECT_NE(compiled.error().find("is not present in a registry and retrieving it failed"), std::string::npos)
        << compiled.error();
  }
}

TEST(Hostile, LargeArraysStayCheap) {
  auto unique = Validator::compile(json::parse(R"({"uniqueItems":true,"items":{"type":"integer"}})"));
  ASSERT_TRUE(unique.has_value());
  json values = json::array();
  for (int i = 0; i < 200000; ++i) values.push_back(i);
  EXPECT_TRUE(unique->is_valid(values));
  values.push_back(1234.0);
  EXPECT_FALSE(unique->is_valid(values));
}

}  // namespace

namespace {

// Without the meta-schema check, a schema document that is neither an object
// nor a boolean reaches the compiler itself, which must refuse it.
TEST(Hostile, NonSchemaValuesAreRefusedWithoutTheMetaSchemaCheck) {
  jsonschema::Options unchecked;
  unchecked.check_meta_schema = false;
  const std::pair<const char*, const char*> cases[] = {
      {"0", R"(0 is not of types "boolean", "object")"},
      {R"("x")", R"("x" is not of types "boolean", "object")"},
      {"[{}]", R"([{}] is not of types "boolean", "object")"},
      {"null", R"(null is not of types "boolean", "object")"},
  };
  for (const auto& [text, error] : cases) {
    auto compiled = Validator::compile(json::parse(text), unchecked);
    ASSERT_FALSE(compiled.has_value()) << text;
    EXPECT_EQ(compiled.error(), error) << text;
  }
}

}  // namespace
