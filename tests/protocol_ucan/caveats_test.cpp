#include "protocol/ucan/caveats.h"

#include <gtest/gtest.h>

namespace qor::protocol::trust::caveats {
namespace {

using Json = nlohmann::json;
namespace cap = context::roles::capability;

InvocationCaveats read(std::string_view text) { return record::from_json<InvocationCaveats>(text).value(); }
std::string read_error(std::string_view text) {
  auto r = record::from_json<InvocationCaveats>(text);
  return r ? "ok" : r.error().message;
}
template <class T, class E>
std::string text(const tl::expected<T, E>& r) {
  return r ? "ok" : r.error().to_string();
}

TEST(InvocationCaveats, JsonForms) {
  EXPECT_EQ(read("{}"), InvocationCaveats{});
  auto c = read(R"({"amountMaxPerCall":"10","rateWindow":{"max":3,"windowSecs":60},"originKind":"action",)"
                R"("allowedAdapters":["stripe"],"validUntil":null})");
  EXPECT_EQ(c.amount_max_per_call, economy::types::Amount(10));
  EXPECT_EQ(c.rate_window, (RateWindow{3, 60}));
  EXPECT_EQ(c.origin_kind, context::outlets::OutletKind::Action);
  EXPECT_FALSE(c.valid_until);
  EXPECT_EQ(record::to_json_string(c).value(),
            R"({"amountMaxPerCall":"10","rateWindow":{"max":3,"windowSecs":60},"allowedAdapters":["stripe"],"originKind":"action"})");
  EXPECT_EQ(read(R"(["5",null,1])").valid_from, 1u);
  EXPECT_EQ(read(R"(["5",null,1])").amount_max_per_call, economy::types::Amount(5));

  EXPECT_TRUE(read_error(R"({"maxcalls":1})").starts_with("unknown field `maxcalls`, expected one of `amountMaxPerCall`"));
  EXPECT_TRUE(read_error(R"({"maxCalls":1,"maxCalls":2})").starts_with("duplicate field `maxCalls`"));
  EXPECT_TRUE(read_error(R"({"amountMaxPerCall":10})").starts_with("invalid type: integer `10`"));
  EXPECT_TRUE(read_error(R"({"rateWindow":{"max":3}})").starts_with("missing field `windowSecs`"));
  EXPECT_TRUE(read_error(R"({"originKind":"Query"})").starts_with("unknown variant `Query`, expected `query` or `action`"));
}

TEST(InvocationCaveats, MintingLimits) {
  auto with = [](auto set) {
    InvocationCaveats c;
    set(c);
    return text(InvocationCaveats::try_new(c));
  };
  auto eight = [](InvocationCaveats& c) {
    c.amount_max_per_call = economy::types::Amount(1);
    c.amount_max_cumulative = economy::types::Amount(1);
    c.valid_from = 1;
    c.valid_until = 2;
    c.hours_of_day = 1;
    c.days_of_week = 1;
    c.max_calls = 1;
    c.rate_window = RateWindow{1, 1};
  };
  EXPECT_EQ(with([&](auto& c) { eight(c); c.origin_kind = context::outlets::OutletKind::Query; }), "ok");
  EXPECT_EQ(with([&](auto& c) { eight(c); c.allowed_adapters = std::vector<std::string>{}; }),
            "caveat-mint-limit-exceeded: 9 populated non-origin_kind caveats exceeds cap 8");
  EXPECT_EQ(with([](auto& c) { c.rate_window = RateWindow{1, 0}; }),
            "caveat-mint-limit-exceeded: rate_window.window_secs 0 outside [1, 86400]");
  EXPECT_EQ(with([](auto& c) { c.rate_window = RateWindow{1, 86'401}; }),
            "caveat-mint-limit-exceeded: rate_window.window_secs 86401 outside [1, 86400]");
  EXPECT_EQ(with([](auto& c) { c.rate_window = RateWindow{1, 86'400}; }), "ok");
  EXPECT_EQ(with([](auto& c) { c.allowed_target_dids = std::vector<std::string>(17, "did:x"); }),
            "caveat-mint-limit-exceeded: list field allowedTargetDids length 17 exceeds cap 16");
  EXPECT_EQ(with([](auto& c) { c.hours_of_day = 0xFFFFFF; }), "ok");
  EXPECT_EQ(with([](auto& c) { c.hours_of_day = 0x1000000; }),
            "hours-of-day-high-bits-set: HoursOfDayMask carries bits outside 0..=23 (raw 0x01000000)");
  EXPECT_EQ(with([](auto& c) { c.days_of_week = 127; }), "ok");
  EXPECT_EQ(with([](auto& c) { c.days_of_week = 128; }),
            "days-of-week-high-bit-set: DaysOfWeekMask carries bits outside 0..=6 (raw 0x80)");

  // {"a":"xxx..."} is 8 bytes of framing around the text
  EXPECT_EQ(with([](auto& c) { c.input_schema = Json{{"a", std::string(4088, 'x')}}; }), "ok");
  EXPECT_EQ(with([](auto& c) { c.input_schema = Json{{"a", std::string(4089, 'x')}}; }),
            "caveat-mint-limit-exceeded: input_schema canonical size 4097B exceeds cap 4096B");
  Json deep = 1;
  for (int i = 0; i < 9; ++i) deep = Json{{"p", deep}};
  EXPECT_EQ(schema_nesting_depth(deep), 9u);
  EXPECT_EQ(schema_nesting_depth(Json::object()), 1u);
  EXPECT_EQ(with([&](auto& c) { c.input_schema = deep; }),
            "caveat-mint-limit-exceeded: input_schema nesting depth 9 exceeds cap 8");
}

TEST(InvocationCaveats, RootStemRules) {
  InvocationCaveats query;
  query.origin_kind = context::outlets::OutletKind::Query;
  const context::roles::Capability mixed[] = {cap::OutletQueryAll{}, cap::OutletCall{{"orders"}}};
  EXPECT_EQ(text(InvocationCaveats::try_new_for_root({}, mixed)),
            "origin-kind-mixed-stem-root: root token capability set contains both outlet_query and outlet_call stems");
  const context::roles::Capability call[] = {cap::MessagesRead{}, cap::OutletCallAll{}};
  EXPECT_EQ(text(InvocationCaveats::try_new_for_root(query, call)),
            "origin-kind-stem-mismatch: caveats.origin_kind = Query disagrees with inferred kind Action");
  EXPECT_EQ(text(InvocationCaveats::try_new_for_root({}, call)), "ok");
}

TEST(InvocationCaveats, Narrowing) {
  const auto base = read(R"({"originKind":"action","maxCalls":10,"validUntil":100,"validFrom":50,)"
                         R"("amountMaxPerCall":"7","hoursOfDay":3,"daysOfWeek":5,"rateWindow":{"max":10,"windowSecs":60},)"
                         R"("allowedAdapters":["a","b"]})");
  struct Case {
    std::string child, error;
  } cases[] = {
      {R"({"originKind":"action","maxCalls":10,"validUntil":100,"validFrom":50,"amountMaxPerCall":"7","hoursOfDay":3,)"
       R"("daysOfWeek":5,"rateWindow":{"max":5,"windowSecs":30},"allowedAdapters":[]})",
       "ok"},
      {R"({"maxCalls":1})",
       "origin_kind unspecified on non-root delegation (parent Some(Action)); rule requires explicit "
       "materialization"},
      {R"({"originKind":"query"})", "origin_kind mismatch: parent Action, child Query"},
      {R"({"originKind":"action","hoursOfDay":16777216})",
       "mask-width: HoursOfDayMask carries bits outside 0..=23 (raw 0x01000000)"},
      {R"({"originKind":"action"})", "attenuation: child removed parent's bound on field amountMaxPerCall"},
      {R"({"originKind":"action","amountMaxPerCall":"8"})",
       "attenuation: amountMaxPerCall child Amount(8) exceeds parent Amount(7)"},
      {R"({"originKind":"action","amountMaxPerCall":"7","maxCalls":10,"validFrom":49})",
       "attenuation: validFrom child 49 widens parent 50"},
      {R"({"originKind":"action","amountMaxPerCall":"7","maxCalls":10,"validFrom":50,"validUntil":101})",
       "attenuation: validUntil child 101 widens parent 100"},
      {R"({"originKind":"action","amountMaxPerCall":"7","maxCalls":10,"validFrom":50,"validUntil":100,"hoursOfDay":4})",
       "attenuation: hoursOfDay child 0x00000004 not subset of parent 0x00000003"},
      {R"({"originKind":"action","amountMaxPerCall":"7","maxCalls":10,"validFrom":50,"validUntil":100,"hoursOfDay":1,)"
       R"("daysOfWeek":2})",
       "attenuation: daysOfWeek child 0x02 not subset of parent 0x05"},
      {R"({"originKind":"action","amountMaxPerCall":"7","maxCalls":10,"validFrom":50,"validUntil":100,"hoursOfDay":1,)"
       R"("daysOfWeek":1,"rateWindow":{"max":10,"windowSecs":120}})",
       "attenuation: rateWindow.windowSecs child 120 exceeds parent 60"},
      {R"({"originKind":"action","amountMaxPerCall":"7","maxCalls":10,"validFrom":50,"validUntil":100,"hoursOfDay":1,)"
       R"("daysOfWeek":1,"rateWindow":{"max":5,"windowSecs":30},"allowedAdapters":["a","c"]})",
       "attenuation: allowedAdapters child contains entry c not in parent set"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(base.narrow(read(c.child))), c.error) << c.child;

  // A shorter window with the same count is a higher rate, however small each
  // of the two numbers looks next to the parent's.
  const auto hourly = read(R"({"originKind":"action","rateWindow":{"max":10,"windowSecs":3600}})");
  struct RateCase {
    std::uint32_t max, secs;
    std::string error;
  } rates[] = {
      {10, 1, "attenuation: rateWindow child 10 per 1s exceeds parent rate 10 per 3600s"},
      {2, 600, "attenuation: rateWindow child 2 per 600s exceeds parent rate 10 per 3600s"},
      {1, 360, "ok"},
      {10, 3600, "ok"},
      {11, 3600, "attenuation: rateWindow.max child 11 exceeds parent 10"},
  };
  for (const auto& r : rates) {
    auto child = hourly;
    child.rate_window = RateWindow{r.max, r.secs};
    EXPECT_EQ(text(hourly.narrow(child)), r.error) << r.max << "/" << r.secs;
  }

  // a child always materialises origin_kind, even under a parent without one
  EXPECT_EQ(text(InvocationCaveats{}.narrow(InvocationCaveats{})),
            "origin_kind unspecified on non-root delegation (parent None); rule requires explicit "
            "materialization");
}

TEST(InvocationCaveats, InvocationCheck) {
  auto c = read(R"({"amountMaxPerCall":"10","allowedAdapters":["stripe"],"allowedTargetDids":["did:t"],)"
                R"("inputSchema":{"type":"object","required":["q"]}})");
  using economy::types::Amount;
  EXPECT_EQ(text(c.check_invocation_local(Json{{"q", 1}}, Amount(10), "stripe", "did:t")), "ok");
  EXPECT_TRUE(text(c.check_invocation_local(Json::object(), Amount(10), "stripe", "did:t"))
                  .starts_with("input violates caveat input_schema: schema validation failed: "));
  EXPECT_EQ(text(c.check_invocation_local(Json{{"q", 1}}, Amount(11), "stripe", "did:t")),
            "amount_max_per_call exceeded: estimated_cost=11, cap=10");
  EXPECT_EQ(text(c.check_invocation_local(Json{{"q", 1}}, Amount(1), "paypal", "did:t")),
            "adapter not allowed: negotiated=Some(\"paypal\"), allowed=[\"stripe\"]");
  EXPECT_EQ(text(c.check_invocation_local(Json{{"q", 1}}, Amount(1), "stripe", std::nullopt)),
            "target DID not in allowed_target_dids: target=None, allowed=[\"did:t\"]");
  EXPECT_EQ(text(InvocationCaveats{}.check_invocation_local(Json("anything"), Amount(99), {}, {})), "ok");
}

TEST(InputSchemaNarrowing, Table) {
  struct Case {
    std::string parent, child, error;
  } cases[] = {
      {R"({"type":"string","maxLength":10})", R"({"type":"string","maxLength":5})", "ok"},
      {R"({"type":"string","maxLength":10})", R"({"type":"string","maxLength":11})",
       "attenuation: inputSchema maxLength child 11 above parent 10"},
      {R"({"format":"email"})", R"({"format":"email"})",
       "attenuation: inputSchema child contains non-whitelisted keyword format"},
      {R"({"type":"string"})", R"({"$ref":"#"})", "attenuation: inputSchema child contains non-whitelisted keyword $ref"},
      {R"({"type":"string"})", R"({})", "attenuation: inputSchema structure changed at type (child removed parent's type bound)"},
      {R"({"type":"string"})", R"({"type":"number"})",
       "attenuation: inputSchema structure changed at type (parent=\"string\" child=\"number\")"},
      {R"({"maximum":5})", R"({})", "ok"},
      {R"({"enum":[1,2,3]})", R"({"enum":[1,4]})", "attenuation: inputSchema enum child carries value 4 not in parent"},
      {R"({"const":"a"})", R"({"const":"b"})", "attenuation: inputSchema const parent=\"a\" child=\"b\""},
      {R"({"minimum":1.5})", R"({"minimum":1})", "attenuation: inputSchema minimum child 1 below parent 1.5"},
      {R"({"maximum":10})", R"({"maximum":12.5})", "attenuation: inputSchema maximum child 12.5 above parent 10"},
      {R"({"minLength":2})", R"({"minLength":1.0})",
       "attenuation: inputSchema structure changed at minLength (child not non-negative integer)"},
      {R"({"pattern":"^a"})", R"({})", "attenuation: inputSchema pattern parent=Some(\"^a\") child=None"},
      {R"({"pattern":"^a"})", R"({"pattern":"^b"})", "attenuation: inputSchema pattern parent=Some(\"^a\") child=Some(\"^b\")"},
      {R"({"pattern":5})", R"({})", "attenuation: inputSchema pattern parent=None child=None"},
      {R"({"required":["p"]})", R"({"required":["q","p"]})", "ok"},
      {R"({"required":["p"]})", R"({})",
       "attenuation: inputSchema required child does not include parent-required <all of parent.required>"},
      {R"({"required":["p"]})", R"({"required":["q"]})",
       "attenuation: inputSchema required child does not include parent-required p"},
      {R"({"additionalProperties":false})", R"({})",
       "attenuation: inputSchema additionalProperties parent=Some(false) child=None"},
      {R"({"additionalProperties":false})", R"({"additionalProperties":true})",
       "attenuation: inputSchema additionalProperties parent=Some(false) child=Some(true)"},
      {R"({"additionalProperties":false,"properties":{"p":{}}})",
       R"({"additionalProperties":false,"properties":{"p":{},"q":{}}})",
       "attenuation: inputSchema structure changed at properties.q (parent.additionalProperties=false locks key set)"},
      {R"({"additionalProperties":true,"properties":{"p":{}}})", R"({"properties":{"p":{},"q":{}}})", "ok"},
      {R"({"properties":{"p":{"maxLength":3}}})", R"({"properties":{"p":{"maxLength":4}}})",
       "attenuation: inputSchema maxLength child 4 above parent 3"},
      {R"({"items":[{},{}]})", R"({"items":[{}]})",
       "attenuation: inputSchema structure changed at items (positional array length mismatch)"},
      {R"({"items":{"type":"string"}})", R"({"items":true})",
       "attenuation: inputSchema structure changed at items (shape mismatch parent vs child)"},
      {"true", "true", "ok"},
      {"true", "false", "attenuation: inputSchema structure changed at "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(json_schema_narrows(Json::parse(c.parent), Json::parse(c.child))), c.error)
        << c.parent << " / " << c.child;
}

}  // namespace
}  // namespace qor::protocol::trust::caveats
