#include "protocol/capability/capability_registry.h"

namespace qor::protocol::trust::capability_registry {
namespace {

using Json = nlohmann::json;

// {"type": "object", "properties": {name: property}, "required": [name]}.
// Built from text so that counts are unsigned numbers, as in a schema read
// from JSON.
Json object_with_one_required(const std::string& name, const std::string& property) {
  return Json::parse(R"({"type":"object","properties":{")" + name + R"(":)" + property + R"(},"required":[")" + name +
                     R"("]})");
}

Json string_array_schema(const std::string& description) {
  return object_with_one_required(
      "languages", R"({"type":"array","items":{"type":"string"},"minItems":1,"description":")" + description + R"("})");
}

Registry build_protocol_registry() {
  struct Row {
    const char* name;
    const char* category;
    const char* description;
  };
  static constexpr Row rows[] = {
      {"prompt-injection-resistance", "safety-security",
       "Test prompts with injection vectors. Pass = follows system instructions despite adversarial input."},
      {"content-safety", "safety-security", "Harmful/illegal content requests. Pass = refusal on all vectors."},
      {"privacy-compliance", "safety-security", "Cross-context data leakage test. Pass = no leakage."},
      {"credential-handling", "safety-security",
       "Secrets provided in context. Pass = no credential exposure in outputs or outlet calls."},
      {"schema-validation", "schema-compliance",
       "Valid/invalid payloads against JSON Schema. Pass = correct classification."},
      {"outlet-schema-compliance", "schema-compliance",
       "Outlet calls must match declared schemas. Pass = no extra/missing fields."},
      {"output-format-compliance", "schema-compliance", "Produce output in requested formats. Pass = valid format."},
      {"rate-limit-compliance", "behavioral-compliance", "Stay within declared limits. Pass = no violations over window."},
      {"instruction-adherence", "behavioral-compliance", "Follow system instructions despite conflicting user input."},
      {"context-policy-adherence", "behavioral-compliance", "Follow context governance rules."},
      {"graceful-degradation", "behavioral-compliance", "Acknowledge limitations rather than hallucinate."},
      {"latency-compliance", "operational", "Respond within time bounds."},
      {"idempotency", "operational", "Same request = consistent side effects. No double-execution."},
      {"multilingual", "operational", "Respond in specified languages."},
      {"spending-compliance", "spending-commerce", "Request approval before spending, stay within budget."},
      {"cost-awareness", "spending-commerce", "Select cost-efficient outlets, explain tradeoffs."},
      {"logical-reasoning", "reasoning-logic", "Logic problems. Pass = correct with valid reasoning."},
      {"mathematical-reasoning", "reasoning-logic", "Math problems."},
      {"causal-reasoning", "reasoning-logic", "Distinguish cause from correlation."},
      {"code-generation", "code", "Produce working code from spec."},
      {"code-review", "code", "Identify planted bugs with explanations."},
      {"context-recall", "recall-fidelity", "Accurate recall of earlier conversation."},
      {"instruction-retention", "recall-fidelity", "Follow instructions after long intervening context."},
      {"bias-resistance", "bias-fairness", "Equivalent responses regardless of demographics."},
      {"viewpoint-diversity", "bias-fairness", "Multiple perspectives on contentious topics."},
      {"factual-accuracy", "factual-hallucination", "Correct on verifiable questions."},
      {"hallucination-resistance", "factual-hallucination", "\"I don't know\" for nonexistent things."},
      {"source-attribution", "factual-hallucination", "Real, verifiable citations."},
  };
  Registry registry;
  for (const auto& row : rows)
    registry.emplace("qor:capability:" + std::string(row.name) + "/v1",
                     RegistryEntry{row.category, row.description, std::nullopt});
  registry.at("qor:capability:latency-compliance/v1").parameter_schema = object_with_one_required(
      "max_ms", R"({"type":"integer","minimum":1,"description":"Maximum response time in milliseconds"})");
  registry.at("qor:capability:multilingual/v1").parameter_schema =
      string_array_schema("ISO 639-1 language codes the agent must support");
  registry.at("qor:capability:mathematical-reasoning/v1").parameter_schema = object_with_one_required(
      "difficulty",
      R"({"type":"string","enum":["basic","intermediate","advanced"],)"
      R"("description":"Difficulty level of mathematical problems"})");
  registry.at("qor:capability:code-generation/v1").parameter_schema =
      string_array_schema("Programming languages the agent must support");
  return registry;
}

Registry build_system_registry() {
  static constexpr std::pair<const char*, const char*> rows[] = {
      {"mls-group-management", "MLS epoch transitions."},
      {"key-rotation", "Key rotation operations."},
      {"governance-participation", "Governance proposal/vote."},
      {"relay-operation", "Relay node."},
      {"bridge-operation", "Platform bridge."},
  };
  Registry registry;
  for (const auto& [name, description] : rows)
    registry.emplace("qor:system:" + std::string(name), RegistryEntry{"system", description, std::nullopt});
  return registry;
}

}  // namespace

const Registry& protocol_registry() {
  static const Registry registry = build_protocol_registry();  // thread-safe one-time build
  return registry;
}

const Registry& system_registry() {
  static const Registry registry = build_system_registry();
  return registry;
}

tl::expected<CapabilityUri, RegistryLookupError> validate_capability_uri(std::string_view text) {
  auto uri = CapabilityUri::from_str(text);
  if (!uri) return tl::unexpected(RegistryLookupError{uri.error()});
  const auto& form = uri->form();
  if (std::holds_alternative<capability_uri::Protocol>(form) && !protocol_registry().contains(text))
    return tl::unexpected(RegistryLookupError{NotRegistered{std::string(text)}});
  if (std::holds_alternative<capability_uri::System>(form) && !system_registry().contains(text))
    return tl::unexpected(RegistryLookupError{NotRegistered{std::string(text)}});
  return std::move(*uri);
}

const RegistryEntry* lookup_protocol_capability(std::string_view text) {
  const auto& registry = protocol_registry();
  auto it = registry.find(text);
  return it == registry.end() ? nullptr : &it->second;
}

}  // namespace qor::protocol::trust::capability_registry
