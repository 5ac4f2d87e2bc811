// The economy steps on the road of every message send: the token bucket, the
// velocity record, pricing under a policy with a formula, the escalation and
// the sufficiency check of the amount paid.
#include <benchmark/benchmark.h>

#include "protocol/economy/policy.h"
#include "protocol/economy/rate_limit.h"
#include "protocol/economy/velocity.h"

namespace {

namespace eco = qor::protocol::economy;
using eco::types::Amount;
using M = eco::types::PricingMetric;

eco::types::EconomicPolicy policy() {
  eco::types::PricingFormula f{Amount(10),
                               {eco::types::LinearVariable{M::SenderVelocity, eco::types::Coefficient(1'500'000)},
                                eco::types::StepVariable{M::MemberCount, {{10, Amount(1)}, {100, Amount(5)}}},
                                eco::types::StepVariable{M::TimeOfDay, {{64'800, Amount(10)}}}},
                               Amount(1000),
                               Amount(1)};
  return {false, {eco::types::CurrencyCode::from_text("USD"), Amount(5), {}, {}, {}, {}}, {}, f, "payee"};
}

void BM_TryConsume(benchmark::State& state) {
  eco::antispam::TokenBucketLimiter limiter(1'000'000, 1'000'000);
  const qor::did::DID sender("did:dht:sender");
  std::uint64_t now = 1'700'000'000;
  for (auto _ : state) benchmark::DoNotOptimize(limiter.try_consume(sender, now++));
}
BENCHMARK(BM_TryConsume);

void BM_RecordAndRollback(benchmark::State& state) {
  eco::antispam::SenderVelocityTracker tracker;
  const qor::did::DID sender("did:dht:sender");
  for (int i = 0; i < 100; ++i) tracker.record_message(sender, 1'700'000'000);
  for (auto _ : state) {
    auto seq = tracker.record_message(sender, 1'700'000'000);
    benchmark::DoNotOptimize(tracker.rollback(sender, seq));
  }
}
BENCHMARK(BM_RecordAndRollback);

void BM_PriceMessageSend(benchmark::State& state) {
  const auto p = policy();
  const auto pricing = eco::antispam::ContextMessagePricingConfig::defaults();
  eco::types::ObservableMetrics m;
  m.sender_velocity = 60;
  m.member_count = 50;
  m.time_of_day = 70'000;
  for (auto _ : state) {
    auto cost = eco::policy::evaluate_cost(p, eco::types::PaidActionType::MessageSend, m);
    auto escalated = eco::antispam::escalate(*cost, m.sender_velocity, pricing.escalation, pricing.floor, pricing.cap);
    benchmark::DoNotOptimize(
        eco::policy::verify_cost_sufficiency(p, eco::types::PaidActionType::MessageSend, m, escalated));
  }
}
BENCHMARK(BM_PriceMessageSend);

}  // namespace

