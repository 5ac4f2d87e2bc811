#include "protocol/context_params/auto_accept.h"

#include <functional>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "protocol/context_params/templates.h"

namespace {

using namespace context_params_test;
using namespace qor::protocol::context::policy;
using qor::protocol::context::templates::template_params;
namespace economy = qor::protocol::economy::types;

TEST(AutoAcceptAllowed, OutletCapabilitiesAndCharges) {
  using Change = std::function<void(ContextParams&)>;
  auto ceiling = [](std::vector<Capability> caps) { return [caps](ContextParams& p) { p.ceiling = caps; }; };
  auto economy_with = [](std::function<void(EconomicPolicy&)> set) {
    return [set](ContextParams& p) {
      EconomicPolicy e;
      e.cost_schedule.currency = economy::CurrencyCode::from_text("USD");
      e.payee = "did:dht:payee";
      e.payment_adapters = {"stripe"};
      e.locked = true;
      set(e);
      p.economic_policy = e;
    };
  };
  const struct {
    const char* what;
    Change change;
    bool allowed;
  } cases[] = {
      {"messages and ban", ceiling({cap::MessagesRead{}, cap::MessagesWrite{}, cap::MemberBan{}}), true},
      {"register", ceiling({cap::OutletRegister{}}), false},
      {"query one", ceiling({cap::OutletQuery{{"a"}}}), false},
      {"query all", ceiling({cap::OutletQueryAll{}}), false},
      {"call one", ceiling({cap::OutletCall{{"a"}}}), false},
      {"call all", ceiling({cap::OutletCallAll{}}), false},
      {"interface and custom", ceiling({cap::OutletInterface{}, cap::Custom{{"outlet:call:*"}}}), true},
      {"policy charging nothing", economy_with([](EconomicPolicy&) {}), true},
      {"per_message", economy_with([](EconomicPolicy& e) { e.cost_schedule.per_message = economy::Amount(1); }), false},
      {"per_outlet_call",
       economy_with([](EconomicPolicy& e) { e.cost_schedule.per_outlet_call = economy::Amount(0); }), false},
      {"per_join", economy_with([](EconomicPolicy& e) { e.cost_schedule.per_join = economy::Amount(1); }), false},
      {"per_period", economy_with([](EconomicPolicy& e) { e.cost_schedule.per_period = economy::SubscriptionCost{}; }),
       false},
      {"per_byte_stored",
       economy_with([](EconomicPolicy& e) { e.cost_schedule.per_byte_stored = economy::Amount(1); }), false},
      {"pricing formula", economy_with([](EconomicPolicy& e) { e.pricing_formula = economy::PricingFormula{}; }), false},
  };
  for (const auto& c : cases) {
    ContextParams p;
    c.change(p);
    EXPECT_EQ(auto_accept_allowed(p), c.allowed) << c.what;
  }

  const TemplateId eligible[] = {TemplateId::BilateralEphemeral, TemplateId::BilateralPersistent,
                                 TemplateId::GroupDiscussion, TemplateId::PaidBroadcast};
  for (int i = 0; i < 10; ++i) {
    const auto id = static_cast<TemplateId>(i);
    const bool want = std::find(std::begin(eligible), std::end(eligible), id) != std::end(eligible);
    EXPECT_EQ(auto_accept_allowed(template_params(id)), want) << variant_name(id);
  }
  ContextParams paid = template_params(TemplateId::PaidBroadcast);
  paid.economic_policy = EconomicPolicy{};
  paid.economic_policy->cost_schedule.per_period = economy::SubscriptionCost{};
  EXPECT_FALSE(auto_accept_allowed(paid));
}

std::string error_of(std::string_view text) {
  auto r = auto_accept_policy_from_json(text);
  if (r) return "ok";
  auto at = r.error().rfind(" at line ");
  return at == std::string::npos ? r.error() : r.error().substr(0, at);
}

TEST(AutoAcceptPolicyJson, ReadsObjectAndArrayForms) {
  auto p = auto_accept_policy_from_json(
               R"({"template":"qor:template/discovery-context","from":{"KnownDid":["did:dht:a","did:dht:b"]},)"
               R"("max_ttl":{"secs":60,"nanos":0},"rate_limit":{"max_count":3,"window":{"secs":1,"nanos":1500000000}},)"
               R"("note":[1,2]})")
               .value();
  EXPECT_EQ(p.template_id, TemplateId::HandleRegistry);
  EXPECT_EQ(p.max_ttl, (Duration{60, 0}));
  EXPECT_EQ(p.rate_limit, (RateLimit{3, Duration{2, 500'000'000}}));
  EXPECT_TRUE(trust_requirement_met(p.from, qor::did::DID("did:dht:b")));
  EXPECT_FALSE(trust_requirement_met(p.from, qor::did::DID("did:dht:B")));
  EXPECT_FALSE(trust_requirement_met(p.from, qor::did::DID("did:dht:a ")));

  for (std::string_view text :
       {R"({"template":"GroupDiscussion","from":{"KnownDid":[]}})",
        R"({"template":"GroupDiscussion","from":{"KnownDid":[]},"max_ttl":null,"rate_limit":null})",
        R"(["GroupDiscussion",{"KnownDid":[]},null,null])"}) {
    auto q = auto_accept_policy_from_json(text);
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->template_id, TemplateId::GroupDiscussion);
    EXPECT_FALSE(q->max_ttl);
    EXPECT_FALSE(q->rate_limit);
    // An empty list is never met.
    EXPECT_FALSE(trust_requirement_met(q->from, qor::did::DID("")));
  }
}

TEST(AutoAcceptPolicy, TtlCap) {
  using OptDuration = std::optional<Duration>;
  const struct {
    OptDuration cap, ttl;
    bool within;
  } cases[] = {
      {std::nullopt, Duration{1u << 30, 0}, true},
      {Duration{60, 0}, std::nullopt, true},
      {Duration{60, 0}, Duration{60, 0}, true},
      {Duration{60, 5}, Duration{60, 4}, true},
      {Duration{60, 5}, Duration{60, 6}, false},
      {Duration{60, 999'999'999}, Duration{61, 0}, false},
  };
  for (const auto& c : cases) {
    AutoAcceptPolicy policy;
    policy.max_ttl = c.cap;
    ContextParams params;
    params.ttl = c.ttl;
    EXPECT_EQ(ttl_within_cap(policy, params), c.within);
  }
}

TEST(AutoAcceptPolicyJson, Refusals) {
  const struct {
    std::string_view text;
    std::string error;
  } cases[] = {
      {R"({})", "missing field `template`"},
      {R"({"template":"GroupDiscussion"})", "missing field `from`"},
      {R"({"template":"GroupDiscussion","template":"GroupDiscussion"})", "duplicate field `template`"},
      {R"({"template":"GroupDiscussion","from":"KnownDid"})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"template":"GroupDiscussion","from":{"Known":[]}})", "unknown variant `Known`, expected `KnownDid`"},
      {R"({"template":"Nope","from":{"KnownDid":[]}})",
       "unknown variant `Nope`, expected one of `BilateralEphemeral`, `BilateralPersistent`, `Coordination`, "
       "`GroupDiscussion`, `PublicBroadcast`, `GatedBroadcast`, `qor:template/outlet-interface`, "
       "`qor:template/paid-service`, `qor:template/paid-broadcast`, `qor:template/discovery-context`, "
       "`qor:template/handle-registry`"},
      {R"({"template":"GroupDiscussion","from":{"KnownDid":[]},"max_ttl":{"secs":1,"nanos":0,"x":0}})",
       "unknown field `x`, expected `secs` or `nanos`"},
      {R"({"template":"GroupDiscussion","from":{"KnownDid":[]},"rate_limit":{"window":[1,0]}})",
       "missing field `max_count`"},
      {R"({"template":"GroupDiscussion","from":{"KnownDid":[]},"rate_limit":{"max_count":1}})",
       "missing field `window`"},
      {R"({"template":"GroupDiscussion","from":{"KnownDid":[]},"rate_limit":[1]})",
       "invalid length 1, expected struct RateLimit with 2 elements"},
      {R"({"template":"GroupDiscussion","from":{"KnownDid":[]},"rate_limit":{"max_count":1,"max_count":1}})",
       "duplicate field `max_count`"},
      {R"(["GroupDiscussion",{"KnownDid":[]}])", "invalid length 2, expected struct AutoAcceptPolicy with 4 elements"},
      {R"(["GroupDiscussion",{"KnownDid":[]},null,null,null])", "trailing characters"},
      {R"("GroupDiscussion")", "invalid type: string \"GroupDiscussion\", expected struct AutoAcceptPolicy"},
      {R"({"template":"GroupDiscussion","from":{"KnownDid":[]}} x)", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

}  // namespace
