#include "protocol/economy/policy.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "jcs/jcs.h"
#include "protocol/economy/estimate.h"

namespace qor::protocol::economy::policy {
namespace {

using namespace types;
using M = PricingMetric;
constexpr std::uint64_t MAX = UINT64_MAX;

PricingVariable linear(M m, std::int64_t c) { return LinearVariable{m, Coefficient(c)}; }
PricingVariable step(M m, std::vector<StepThreshold> t) { return StepVariable{m, std::move(t)}; }
PricingFormula formula(std::uint64_t base, std::vector<PricingVariable> vars, std::optional<std::uint64_t> cap = {},
                       std::optional<std::uint64_t> floor = {}) {
  PricingFormula f{Amount(base), std::move(vars), {}, {}};
  if (cap) f.cap = Amount(*cap);
  if (floor) f.floor = Amount(*floor);
  return f;
}
ObservableMetrics with(M m, std::uint64_t v) {
  ObservableMetrics o;
  switch (m) {
    case M::ContextMessageRate: o.context_message_rate = v; break;
    case M::MemberCount: o.member_count = v; break;
    case M::RelayQueueDepth: o.relay_queue_depth = v; break;
    case M::TimeOfDay: o.time_of_day = v; break;
    case M::SenderVelocity: o.sender_velocity = v; break;
    case M::StorageUsage: o.storage_usage = v; break;
  }
  return o;
}
const CurrencyCode ABC{{65, 66, 67, 0}};

TEST(EvaluateFormula, Table) {
  const auto overflow = linear(M::MemberCount, 0);
  struct Case {
    PricingFormula f;
    ObservableMetrics m;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {formula(30, {}), {}, 30},
      {formula(30, {}, 20), {}, 20},
      {formula(3, {}, {}, 10), {}, 10},
      {formula(30, {}, 50, 100), {}, 50},  // cap below floor: the cap
      {formula(30, {overflow}, 50, 100), with(M::MemberCount, 1ULL << 63), std::nullopt},
      {formula(10, {linear(M::MemberCount, -100'000'000)}, {}, 4), with(M::MemberCount, 1), 4},
      {formula(MAX, {step(M::MemberCount, {{0, Amount(1)}})}, 7), {}, 7},
      {formula(0, {step(M::MemberCount, {{10, Amount(1)}, {50, Amount(10)}, {200, Amount(100)}})}),
       with(M::MemberCount, 60), 11},
      {formula(0, {step(M::MemberCount, {{10, Amount(1)}, {50, Amount(10)}})}), with(M::MemberCount, 10), 1},
      // order matters once a negative term saturates at zero
      {formula(5, {linear(M::MemberCount, -10'000'000), step(M::MemberCount, {{0, Amount(10)}})}),
       with(M::MemberCount, 1), 10},
      {formula(5, {step(M::MemberCount, {{0, Amount(10)}}), linear(M::MemberCount, -10'000'000)}),
       with(M::MemberCount, 1), 5},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto got = evaluate_formula(cases[i].f, cases[i].m);
    EXPECT_EQ(got ? std::optional(got->value) : std::nullopt, cases[i].want) << "case " << i;
  }
}

TEST(EvaluateFormula, SnapshotAndAvailability) {
  ObservableMetrics m;
  m.member_count = 7;
  m.time_of_day = 9;
  const auto f = formula(0, {linear(M::MemberCount, 1), step(M::TimeOfDay, {}), linear(M::MemberCount, 2)});
  EXPECT_EQ(m.snapshot_for_formula(f), (MetricSnapshot{{M::MemberCount, 7}, {M::TimeOfDay, 9}}));
  EXPECT_TRUE(m.snapshot_for_formula(formula(1, {})).empty());
  EXPECT_TRUE(validate_formula_metrics(f));
  EXPECT_TRUE(validate_formula_metrics(formula(1, {})));
  auto bad = validate_formula_metrics(
      formula(0, {linear(M::StorageUsage, 1), linear(M::RelayQueueDepth, 1), step(M::StorageUsage, {})}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().metrics, (std::vector<M>{M::StorageUsage, M::RelayQueueDepth}));
  EXPECT_EQ(bad.error().to_string(), "pricing formula references unavailable metrics: StorageUsage, RelayQueueDepth");
}

EconomicPolicy policy_with(CostSchedule schedule, std::optional<PricingFormula> f = {}) {
  return EconomicPolicy{false, std::move(schedule), {}, std::move(f), "did:example:payee"};
}

TEST(EvaluateCost, Table) {
  const CostSchedule sched{ABC, Amount(100), {}, {}, {}, Amount(5)};
  const auto fixed = policy_with(sched);
  const auto with_formula = policy_with(sched, formula(1, {}));
  const auto overflowing = policy_with(sched, formula(1, {linear(M::MemberCount, 0)}));
  const auto top = policy_with(CostSchedule{ABC, Amount(MAX), {}, {}, {}, {}}, formula(1, {}));
  const auto big = with(M::MemberCount, 1ULL << 63);
  struct Case {
    const EconomicPolicy& p;
    PaidActionType a;
    ObservableMetrics m;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {fixed, PaidActionType::MessageSend, {}, 100},
      {fixed, PaidActionType::OutletCall, {}, 0},
      {fixed, PaidActionType::ByteStored, {}, 5},
      {fixed, PaidActionType::SubscriptionPeriod, {}, 0},
      {with_formula, PaidActionType::SubscriptionPeriod, {}, 1},
      {with_formula, PaidActionType::MessageSend, {}, 101},
      {top, PaidActionType::MessageSend, {}, MAX},
      {overflowing, PaidActionType::OutletCall, big, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto got = evaluate_cost(cases[i].p, cases[i].a, cases[i].m);
    EXPECT_EQ(got ? std::optional(got->value) : std::nullopt, cases[i].want) << "case " << i;
    auto est = estimate::estimate_cost(&cases[i].p, cases[i].a, cases[i].m);
    EXPECT_EQ(est, got) << "case " << i;
  }
  EXPECT_EQ(estimate::estimate_cost(std::optional<EconomicPolicy>(), PaidActionType::ByteStored, big), Amount(0));
  EXPECT_EQ(evaluate_cost(policy_with(CostSchedule{ABC, {}, {}, {}, SubscriptionCost{Amount(9), period::Daily{}, ABC}, {}}),
                          PaidActionType::SubscriptionPeriod, {}),
            Amount(9));
}

TEST(VerifyCostSufficiency, Paths) {
  const auto fixed = policy_with(CostSchedule{ABC, Amount(100), {}, {}, {}, {}});
  EXPECT_TRUE(verify_cost_sufficiency(fixed, PaidActionType::MessageSend, {}, Amount(100)));
  auto short_offer = verify_cost_sufficiency(fixed, PaidActionType::MessageSend, {}, Amount(99));
  ASSERT_FALSE(short_offer);
  EXPECT_EQ(short_offer.error(), (CostInsufficientError{{}, Amount(100), Amount(99), ABC}));
  EXPECT_TRUE(verify_cost_sufficiency(fixed, PaidActionType::OutletCall, {}, Amount(0)));

  // an overflowing formula demands the largest amount, never nothing
  const auto overflowing =
      policy_with(CostSchedule{ABC, {}, {}, {}, {}, {}}, formula(0, {linear(M::MemberCount, 0), step(M::TimeOfDay, {})}));
  ObservableMetrics big = with(M::MemberCount, 1ULL << 63);
  big.time_of_day = 3;
  auto refused = verify_cost_sufficiency(overflowing, PaidActionType::MessageSend, big, Amount(MAX - 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().expected_amount, Amount(MAX));
  EXPECT_EQ(refused.error().metric_snapshot, (MetricSnapshot{{M::MemberCount, 1ULL << 63}, {M::TimeOfDay, 3}}));
  EXPECT_TRUE(verify_cost_sufficiency(overflowing, PaidActionType::MessageSend, big, Amount(MAX)));

  const auto top = policy_with(CostSchedule{ABC, Amount(MAX), {}, {}, {}, {}}, formula(1, {}));
  EXPECT_TRUE(verify_cost_sufficiency(top, PaidActionType::MessageSend, {}, Amount(MAX)));
}

TEST(ValidateEconomicPolicyMetrics, Cases) {
  EXPECT_TRUE(validate_economic_policy_metrics(std::optional<EconomicPolicy>()));
  EXPECT_TRUE(validate_economic_policy_metrics(policy_with(CostSchedule{ABC, {}, {}, {}, {}, {}})));
  auto bad = validate_economic_policy_metrics(
      policy_with(CostSchedule{ABC, {}, {}, {}, {}, {}}, formula(0, {linear(M::StorageUsage, 1)})));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "pricing formula references unavailable metrics: StorageUsage");
  EXPECT_EQ(PolicyLockError{}.to_string(), "economic policy is locked: governance mutation rejected");
}

TEST(EconomicPolicy, Encodings) {
  const auto p = policy_with(CostSchedule{ABC, {}, {}, {}, {}, {}});
  EXPECT_EQ(record::to_json_string(p).value(),
            R"({"locked":false,"cost_schedule":{"currency":[65,66,67,0],"per_message":null,"per_outlet_call":null,)"
            R"("per_join":null,"per_period":null,"per_byte_stored":null},"payment_adapters":[],"pricing_formula":null,)"
            R"("payee":"did:example:payee"})");
  EXPECT_EQ(jcs::to_string(p).value(),
            R"({"cost_schedule":{"currency":[65,66,67,0],"per_byte_stored":null,"per_join":null,"per_message":null,)"
            R"("per_outlet_call":null,"per_period":null},"locked":false,"payee":"did:example:payee",)"
            R"("payment_adapters":[],"pricing_formula":null})");
  auto full = policy_with(CostSchedule{ABC, Amount(1), {}, {}, {}, {}},
                          formula(2, {linear(M::MemberCount, -3), step(M::TimeOfDay, {{5, Amount(6)}})}, 9));
  full.locked = true;
  full.payment_adapters = {"b", "a", "b"};
  for (const auto& v : {p, full}) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      EXPECT_EQ(record::from_msgpack<EconomicPolicy>(record::to_msgpack(v, {form}).value()).value(), v);
    }
    EXPECT_EQ(record::from_json<EconomicPolicy>(record::to_json_string(v).value()).value(), v);
  }
  // canonical form is the same however the policy was read
  auto reread = record::from_msgpack<EconomicPolicy>(record::to_msgpack(full, {record::Form::Positional}).value()).value();
  EXPECT_EQ(jcs::to_string(reread).value(), jcs::to_string(full).value());

  const std::string sched = R"("cost_schedule":{"currency":[65,66,67,0]})";
  struct Bad {
    std::string json;
    std::string_view error;
  };
  for (const auto& b : {
           Bad{"{\"locked\":false," + sched + ",\"payment_adapters\":[]}", "missing field `payee`"},
           Bad{"{" + sched + ",\"payment_adapters\":[]}", "missing field `locked`"},
           Bad{"{\"locked\":false,\"locked\":true}", "duplicate field `locked`"},
           Bad{"[false,{\"currency\":[65,66,67,0]},[],null]",
               "invalid length 4, expected struct EconomicPolicy with 5 elements"},
           Bad{"\"x\"", "invalid type: string \"x\", expected struct EconomicPolicy"},
           Bad{"{\"locked\":false," + sched + ",\"payment_adapters\":[],\"payee\":\"\"} x", "trailing characters"},
       }) {
    auto r = record::from_json<EconomicPolicy>(b.json);
    ASSERT_FALSE(r) << b.json;
    EXPECT_TRUE(r.error().message.starts_with(b.error)) << r.error().message;
  }
  auto no_formula = record::from_json<EconomicPolicy>(
      "{\"locked\":false," + sched + ",\"payment_adapters\":[],\"payee\":\"p\",\"unknown\":[1,{}]}");
  ASSERT_TRUE(no_formula) << no_formula.error().message;
  EXPECT_FALSE(no_formula->pricing_formula);
  // positions as keys, a key 5 skipped
  auto by_position = util::hex_decode("850500" "00c2" "0181009441424300" "0290" "04a170").value();
  auto read = record::from_msgpack<EconomicPolicy>(by_position);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->payee, "p");
  EXPECT_EQ(record::from_msgpack<EconomicPolicy>(util::hex_decode("94c2c0c0c0").value()).error().message,
            "invalid type: unit value, expected struct CostSchedule");
  EXPECT_EQ(record::from_msgpack<EconomicPolicy>(util::hex_decode("96c2" "81009441424300" "90c0a0c0").value()).error().message,
            "array had incorrect length, expected 5");
}

TEST(PricingFormula, Encodings) {
  const auto f = formula(10, {});
  EXPECT_EQ(record::to_json_string(f).value(), R"({"base_cost":"10","variables":[],"cap":null,"floor":null})");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(f, {record::Form::Positional}).value()), "940a90c0c0");
  EXPECT_EQ(record::from_json<PricingFormula>(R"({"variables":[],"base_cost":"10","other":1})").value(), f);
  struct Bad {
    std::string_view json;
    std::string_view error;
  };
  for (const auto& b : {
           Bad{R"({"cap":"1"})", "missing field `base_cost`"},
           Bad{R"({"base_cost":"1"})", "missing field `variables`"},
           Bad{R"({"base_cost":"1","variables":[],"cap":null,"cap":null})", "duplicate field `cap`"},
           Bad{R"(["1",[]])", "invalid length 2, expected struct PricingFormula with 4 elements"},
           Bad{R"(true)", "invalid type: boolean `true`, expected struct PricingFormula"},
       }) {
    auto r = record::from_json<PricingFormula>(b.json);
    ASSERT_FALSE(r) << b.json;
    EXPECT_TRUE(r.error().message.starts_with(b.error)) << r.error().message;
  }
  EXPECT_EQ(record::from_msgpack<PricingFormula>(util::hex_decode("950a90c0c0c0").value()).error().message,
            "array had incorrect length, expected 4");
}

}  // namespace
}  // namespace qor::protocol::economy::policy
