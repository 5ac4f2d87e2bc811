// Any bytes as the economy state a context snapshot, its parameters or a
// governance action carry: economic policies with cost schedules and pricing
// formulas, message pricing, hard rate limits, member budgets, and the token
// bucket and sender velocity snapshot entries. Refused cleanly, or read into
// values that survive a round trip; a policy that reads is priced for every
// kind of paid action under metrics taken from the input (money arithmetic
// saturates, so no sanitizer report may come of it), and restored anti-spam
// state is checked, repaired and then used.
#include <cstring>

#include "protocol/economy/budget.h"
#include "protocol/economy/economic_policy.h"
#include "protocol/economy/message_pricing.h"
#include "protocol/economy/policy.h"
#include "protocol/economy/rate_limit.h"
#include "protocol/economy/velocity.h"
#include "round_trip.h"

namespace {

namespace ty = qor::protocol::economy::types;
namespace po = qor::protocol::economy::policy;
namespace as = qor::protocol::economy::antispam;

std::uint64_t u64_at(util::ByteView in, std::size_t offset) {
  std::uint64_t v = 0;
  if (in.size() >= offset + 8) std::memcpy(&v, in.data() + offset, 8);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  fuzzing::both_stable<ty::EconomicPolicy>(in);
  fuzzing::both_stable<as::ContextMessagePricingConfig>(in);
  fuzzing::both_stable<as::HardRateLimitConfig>(in);
  fuzzing::value_stable<qor::protocol::economy::budget::MemberBudgetTracker>(in);

  // Metrics from the input's last 48 bytes, so pricing sees extreme values too.
  ty::ObservableMetrics metrics;
  std::size_t tail = size >= 48 ? size - 48 : 0;
  metrics.context_message_rate = u64_at(in, tail);
  metrics.member_count = u64_at(in, tail + 8);
  metrics.relay_queue_depth = u64_at(in, tail + 16);
  metrics.time_of_day = u64_at(in, tail + 24);
  metrics.sender_velocity = u64_at(in, tail + 32);
  metrics.storage_usage = u64_at(in, tail + 40);
  if (auto policy = record::from_msgpack<ty::EconomicPolicy>(in)) {
    (void)po::validate_economic_policy_metrics(&*policy);
    for (auto action : {ty::PaidActionType::MessageSend, ty::PaidActionType::OutletCall,
                        ty::PaidActionType::ContextJoin, ty::PaidActionType::SubscriptionPeriod,
                        ty::PaidActionType::ByteStored}) {
      auto cost = po::evaluate_cost(*policy, action, metrics);
      auto enough = po::verify_cost_sufficiency(*policy, action, metrics, cost.value_or(ty::Amount{}));
      if (cost) fuzzing::check(enough.has_value(), "the evaluated price does not cover itself");
    }
  }

  const std::uint64_t now = 1'700'000'000;
  auto pricing = record::from_msgpack<as::ContextMessagePricingConfig>(in);
  if (pricing && pricing->validate()) {
    as::TokenBucketLimiter limiter(pricing->hard_rate_limit);
    (void)limiter.try_consume(qor::did::DID::from("did:dht:x"), now);
  }
  if (auto buckets = record::from_msgpack<as::BucketSnapshot>(in)) {
    as::HardRateLimitConfig config;
    if (as::TokenBucketLimiter::validate_and_sanitize_snapshot(*buckets, config, now, 5)) {
      auto limiter = as::TokenBucketLimiter::from_snapshot(config.refill_per_kilosec, config.burst, *buckets);
      for (const auto& [sender, state] : *buckets) {
        (void)limiter.try_consume(qor::did::DID::from(sender), now + (state.second & 0xFFFF));
      }
    }
  }
  if (auto entries = record::from_msgpack<as::VelocitySnapshot>(in)) {
    if (as::SenderVelocityTracker::validate_and_sanitize_snapshot(*entries, as::VELOCITY_WINDOW_SECS, now, 5)) {
      auto tracker = as::SenderVelocityTracker::from_snapshot(as::VELOCITY_WINDOW_SECS, *entries);
      auto config = as::ContextMessagePricingConfig::defaults();
      for (const auto& [sender, stamps] : *entries) {
        auto did = qor::did::DID::from(sender);
        (void)tracker.compute_escalated_cost(did, now, config.base_cost, config.escalation, config.floor, config.cap);
        auto seq = tracker.record_message(did, now);
        fuzzing::check(tracker.rollback(did, seq), "a just recorded message cannot be rolled back");
      }
      (void)tracker.aggregate_velocity(now);
    }
  }
  return 0;
}
