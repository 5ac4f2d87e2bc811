#include "protocol/outlets/registry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using nlohmann::json;
using namespace qor::protocol::context::outlets;
using namespace qor::protocol::context::outlets::registry;
using qor::protocol::economy::types::Amount;
namespace roles = qor::protocol::context::roles;
namespace cap = roles::capability;

const char* REGISTRANT = "did:dht:alice";

roles::ContextRoleState roles_with_registry(std::string member, std::initializer_list<roles::Capability> caps) {
  roles::ContextRoleState state;
  state.member_capabilities[member] = roles::CapabilitySet(caps);
  return state;
}

OutletRegistration valid(std::string id, OutletKind kind) {
  OutletRegistration r;
  r.outlet_id = std::move(id);
  r.kind = kind;
  r.name = "n";
  r.description = "d";
  r.schema = OutletSchema{json::parse(R"({"type":"object","properties":{"a":{},"b":{}}})"),
                          json::parse(R"({"type":"object"})"), std::nullopt};
  r.operator_did = "did:dht:op";
  r.test_vectors = {OutletTestVector{json(1), json(2), "one"}};
  return r;
}

TEST(RegisterOutlet, RunsTheChecksInOrder) {
  auto registrant = roles_with_registry(REGISTRANT, {cap::OutletRegister{}});
  struct Case {
    const char* name;
    std::function<void(OutletRegistration&)> change;
    const char* error;  // nullptr: registers
    const roles::ContextRoleState* state = nullptr;
  };
  auto cost = [](std::uint64_t amount, std::optional<std::string> formula) {
    return OutletCost{Amount(amount), "USD", "p", std::move(formula)};
  };
  auto nobody = roles_with_registry("did:dht:bob", {cap::OutletRegister{}});
  const Case cases[] = {
      {"free query", [&](auto& r) { r.cost = cost(0, std::nullopt); }, nullptr},
      {"priced action", [&](auto& r) { r.kind = OutletKind::Action; r.cost = cost(9, "x"); }, nullptr},
      {"bare did prefix", [](auto& r) { r.operator_did = "did:"; }, nullptr},
      {"not authorized beats everything", [](auto& r) { r.operator_did = ""; r.schema.input_schema = 1; },
       "registrant \"did:dht:alice\" does not have OutletRegister capability", &nobody},
      {"priced query", [&](auto& r) { r.cost = cost(5, "f"); },
       "Query outlet cost violation: Query outlet \"q1\" declares positive cost.amount = 5 (requires "
       "cost == None || cost.amount == 0)"},
      {"query formula", [&](auto& r) { r.cost = cost(0, "f"); },
       "Query outlet cost violation: Query outlet \"q1\" declares cost.cost_formula (forbids dynamic "
       "pricing on Query outlets)"},
      {"both schemas bad", [](auto& r) { r.schema.input_schema = json::object(); r.schema.output_schema = 3; },
       "invalid input schema: schema is missing the required \"type\" field"},
      {"output bad", [](auto& r) { r.schema.output_schema = json::parse(R"({"type":"Object"})"); },
       "invalid output schema: unrecognized JSON Schema type: \"Object\""},
      {"floor", [](auto& r) { r.schema.input_schema = json::parse(R"({"type":"object","properties":{"a":{}}})"); },
       "schema specificity floor not met: output schema has 0 distinct fields, minimum 2 required"},
      {"capital DID", [](auto& r) { r.operator_did = "DID:dht:x"; }, "operator DID is not resolvable: \"DID:dht:x\""},
      {"no colon", [](auto& r) { r.operator_did = "did"; }, "operator DID is not resolvable: \"did\""},
      {"empty DID", [](auto& r) { r.operator_did = ""; }, "operator DID is not resolvable: \"\""},
  };
  for (const auto& c : cases) {
    OutletRegistry registry;
    OutletRegistration r = valid("q1", OutletKind::Query);
    c.change(r);
    auto out = register_outlet(registry, c.state ? *c.state : registrant, r, REGISTRANT);
    if (c.error == nullptr) {
      ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message();
      EXPECT_EQ(out->first, "q1");
      EXPECT_EQ(out->second.registered_by.as_str(), REGISTRANT);
      EXPECT_EQ(out->second.test_vector_count, 1u);
      ASSERT_TRUE(registry.contains("q1"));
      EXPECT_EQ(*registry.get("q1"), r);
    } else {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_EQ(out.error().message(), c.error) << c.name;
      EXPECT_EQ(registry.size(), 0u) << c.name;
    }
  }
  // A second registration under the id is refused; the first stays.
  OutletRegistry registry;
  ASSERT_TRUE(register_outlet(registry, registrant, valid("q1", OutletKind::Query), REGISTRANT));
  auto second = valid("q1", OutletKind::Action);
  second.name = "other";
  auto again = register_outlet(registry, registrant, second, REGISTRANT);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "outlet already registered: \"q1\"");
  EXPECT_EQ(registry.get("q1")->name, "n");
}

TEST(VerifyOutlet, ComparesOutputsByKindStrictEquality) {
  auto registrant = roles_with_registry(REGISTRANT, {cap::OutletRegister{}});
  OutletRegistry registry;
  auto r = valid("a1", OutletKind::Action);
  r.test_vectors = {OutletTestVector{json(1), json(1), "int"},
                    OutletTestVector{json(2), json::parse(R"({"x":1,"y":[true]})"), "object"},
                    OutletTestVector{json(3), json(1), "float"}};
  ASSERT_TRUE(register_outlet(registry, registrant, r, REGISTRANT));
  auto empty = valid("a2", OutletKind::Action);
  empty.test_vectors.clear();
  ASSERT_TRUE(register_outlet(registry, registrant, empty, REGISTRANT));

  auto executor = [](const json& in) {
    if (in == json(2)) return json::parse(R"({"y":[true],"x":1})");
    if (in == json(3)) return json(1.0);
    return json(1);
  };
  auto out = verify_outlet(registry, "a1", executor);
  ASSERT_TRUE(out.has_value());
  const auto& [result, event] = *out;
  ASSERT_EQ(result.results.size(), 3u);
  EXPECT_TRUE(result.results[0].passed);
  EXPECT_TRUE(result.results[1].passed);
  EXPECT_FALSE(result.results[1].actual_output.has_value());
  EXPECT_FALSE(result.results[2].passed);
  EXPECT_EQ(result.results[2].description, "float");
  EXPECT_TRUE(result.results[2].actual_output->is_number_float());
  EXPECT_FALSE(result.all_passed);
  EXPECT_EQ(event.vectors_passed, 2u);
  EXPECT_EQ(event.vectors_failed, 1u);
  EXPECT_EQ(event.reason, OutletVerifiedReason::VectorsFailed);

  auto none = verify_outlet(registry, "a2", executor);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->first.results.empty());
  EXPECT_TRUE(none->first.all_passed);
  EXPECT_EQ(none->second.vectors_passed + none->second.vectors_failed, 0u);
  EXPECT_EQ(verify_outlet(registry, "q9", executor).error().message(), "outlet not found: \"q9\"");
}

TEST(OutletCapabilities, WildcardFirstAndKindsNeverCross) {
  auto state = roles_with_registry("did:a", {cap::OutletCallAll{}});
  state.member_capabilities["did:b"] = roles::CapabilitySet{cap::OutletQuery{{"q1"}}};
  EXPECT_TRUE(has_outlet_call_capability(state, "did:a", "anything"));
  EXPECT_FALSE(has_outlet_query_capability(state, "did:a", "anything"));
  EXPECT_TRUE(has_outlet_invocation_capability(state, "did:a", "x", OutletKind::Action));
  EXPECT_FALSE(has_outlet_invocation_capability(state, "did:a", "x", OutletKind::Query));
  EXPECT_TRUE(has_outlet_invocation_capability(state, "did:b", "q1", OutletKind::Query));
  EXPECT_FALSE(has_outlet_invocation_capability(state, "did:b", "q2", OutletKind::Query));
  EXPECT_FALSE(has_outlet_invocation_capability(state, "did:b", "q1", OutletKind::Action));
  EXPECT_FALSE(has_outlet_call_capability(state, "did:c", "q1"));
}

TEST(Sha256Json, HashesTheCanonicalText) {
  using lifecycle::sha256_json;
  EXPECT_EQ(sha256_json(json::parse(R"({"b":1,"a":[2]})")), sha256_json(json::parse(R"({"a":[2],"b":1})")));
  // SHA-256 of the three bytes "\"a\"" and of the empty text (no canonical form for NaN).
  EXPECT_EQ(sha256_json(json("a")), "ac8d8342bbb2362d13f0a559a3621bb407011368895164b628a54f7fc33fc43c");
  EXPECT_EQ(sha256_json(json(std::nan(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(OutletErrorText, FillsEveryKindsData) {
  using K = OutletError::Kind;
  EXPECT_EQ(OutletError::with_numbers(K::RateLimitExceeded, 5, 1000, 3).message(),
            "rate limit exceeded: 5 calls per 1000ms (retry after 3s)");
  EXPECT_EQ(OutletError::with_numbers(K::InterfaceNotFullyApproved, 1, 0).message(),
            "outlet interface not fully approved (source: true, target: false)");
  EXPECT_EQ(OutletError::with_numbers(K::SessionCapExceeded, 4, 4, 0, "ctx").message(),
            "session cap exceeded: calling context \"ctx\" has 4 active sessions (max 4)");
  EXPECT_EQ(OutletError::with_text(K::OutletIdMismatch, "a", "b").message(),
            "outlet ID mismatch: expected \"a\", got \"b\"");
  EXPECT_EQ(OutletError::with_text(K::InterfaceContextMismatch, "a", "b").message(),
            "context mismatch in outlet interface: expected a, got b");
}

}  // namespace
