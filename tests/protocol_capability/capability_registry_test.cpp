#include "protocol/capability/capability_registry.h"

#include <gtest/gtest.h>

#include "jsonschema/validator.h"

namespace qor::protocol::trust::capability_registry {
namespace {

TEST(CapabilityRegistry, HoldsTheFixedRows) {
  EXPECT_EQ(protocol_registry().size(), 28u);
  EXPECT_EQ(system_registry().size(), 5u);
  for (const auto& [key, entry] : protocol_registry()) {
    EXPECT_TRUE(key.ends_with("/v1")) << key;
    EXPECT_TRUE(CapabilityUri::from_str(key)) << key;
  }
  const auto* hallucination = lookup_protocol_capability("qor:capability:hallucination-resistance/v1");
  ASSERT_NE(hallucination, nullptr);
  EXPECT_EQ(hallucination->description.size(), 38u);
  EXPECT_EQ(hallucination->category, "factual-hallucination");
  EXPECT_EQ(system_registry().at("qor:system:relay-operation").category, "system");
}

TEST(CapabilityRegistry, ValidationByForm) {
  struct Case {
    std::string text;
    enum { Ok, NotRegistered, Invalid } outcome;
  } cases[] = {
      {"qor:capability:content-safety/v1", Case::Ok},
      {"qor:system:relay-operation", Case::Ok},
      {"did:dht:anyone:capability:any-test/v9", Case::Ok},
      {"qor:capability:unknown-test/v1", Case::NotRegistered},
      {"qor:system:unknown-flag", Case::NotRegistered},
      // Parses to a registered capability, but is looked up as written.
      {"qor:capability:content-safety/v01", Case::NotRegistered},
      {"qor:capability:content-safety/v+1", Case::NotRegistered},
      {"qor:capability:content-safety/v2", Case::NotRegistered},
      {"qor:capability:Content-safety/v1", Case::Invalid},
      {"", Case::Invalid},
  };
  for (const auto& c : cases) {
    auto r = validate_capability_uri(c.text);
    switch (c.outcome) {
      case Case::Ok: EXPECT_TRUE(r) << c.text; break;
      case Case::NotRegistered:
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), RegistryLookupError{capability_registry::NotRegistered{c.text}}) << c.text;
        break;
      case Case::Invalid:
        ASSERT_FALSE(r) << c.text;
        EXPECT_FALSE(r.error().is_not_registered()) << c.text;
        break;
    }
  }
}

TEST(CapabilityRegistry, ParameterSchemasCompileAndCheck) {
  EXPECT_EQ(lookup_protocol_capability("qor:system:key-rotation"), nullptr);
  ASSERT_NE(lookup_protocol_capability("qor:capability:idempotency/v1"), nullptr);
  EXPECT_FALSE(lookup_protocol_capability("qor:capability:idempotency/v1")->parameter_schema);

  struct Case {
    const char* capability;
    nlohmann::json good, bad;
  } cases[] = {
      {"qor:capability:latency-compliance/v1", {{"max_ms", 5}}, {{"max_ms", 0}}},
      {"qor:capability:multilingual/v1", {{"languages", {"en"}}}, {{"languages", nlohmann::json::array()}}},
      {"qor:capability:mathematical-reasoning/v1", {{"difficulty", "basic"}}, {{"difficulty", "easy"}}},
      {"qor:capability:code-generation/v1", {{"languages", {"c"}}}, nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    const auto* entry = lookup_protocol_capability(c.capability);
    ASSERT_TRUE(entry && entry->parameter_schema) << c.capability;
    auto validator = jsonschema::Validator::compile(*entry->parameter_schema);
    ASSERT_TRUE(validator) << validator.error();
    EXPECT_TRUE(validator->is_valid(c.good)) << c.capability;
    EXPECT_FALSE(validator->is_valid(c.bad)) << c.capability << " " << c.bad.dump();
  }
}

}  // namespace
}  // namespace qor::protocol::trust::capability_registry
