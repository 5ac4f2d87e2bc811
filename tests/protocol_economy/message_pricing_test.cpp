#include "protocol/economy/message_pricing.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"

namespace qor::protocol::economy::antispam {
namespace {

TEST(ContextMessagePricingConfig, DefaultsAndExactBytes) {
  const auto d = ContextMessagePricingConfig::defaults();
  EXPECT_EQ(d.base_cost, Amount(1));
  EXPECT_EQ(d.escalation.thresholds,
            (std::vector<EscalationThreshold>{{10, Amount(1)}, {50, Amount(10)}, {200, Amount(100)}}));
  EXPECT_EQ(d.floor, Amount(1));
  EXPECT_EQ(d.cap, Amount(1000));
  EXPECT_EQ(d.hard_rate_limit, (HardRateLimitConfig{200, 10}));
  EXPECT_TRUE(d.validate());
  const std::string positional = "95019193920a0192320a92ccc86401cd03e892ccc80a";
  EXPECT_EQ(util::hex_encode(record::to_msgpack(d, {record::Form::Positional}).value()), positional);
  EXPECT_EQ(record::from_msgpack<ContextMessagePricingConfig>(util::hex_decode(positional).value()).value(), d);
  auto named = record::to_msgpack(d).value();
  EXPECT_EQ(record::from_msgpack<ContextMessagePricingConfig>(named).value(), d);
  // named form: keys in field order, the escalation a one-entry map keyed "thresholds"
  EXPECT_TRUE(util::hex_encode(named).starts_with("85a9626173655f636f737401aa657363616c6174696f6e81aa7468726573686f6c6473"));

  auto no_floor = d;
  no_floor.floor.reset();
  auto back = record::from_msgpack<ContextMessagePricingConfig>(
      record::to_msgpack(no_floor, {record::Form::Positional}).value());
  EXPECT_EQ(back.value(), no_floor);
}

TEST(ContextMessagePricingConfig, Validate) {
  auto with = [](std::uint64_t refill, std::uint64_t burst, std::optional<std::uint64_t> floor,
                 std::optional<std::uint64_t> cap) {
    auto c = ContextMessagePricingConfig::defaults();
    c.hard_rate_limit = {refill, burst};
    c.floor = floor ? std::optional(Amount(*floor)) : std::nullopt;
    c.cap = cap ? std::optional(Amount(*cap)) : std::nullopt;
    auto r = c.validate();
    return r ? std::string("ok") : r.error().to_string();
  };
  EXPECT_EQ(with(200, 0, 2000, 1000), "hard rate limit config: burst must be > 0");
  EXPECT_EQ(with(0, 10, 1, 10), "hard rate limit config: refill_per_kilosec=0 out of range");
  EXPECT_EQ(with(1'000'000, 10, 1, 10), "ok");
  EXPECT_EQ(with(1'000'001, 10, 1, 10), "hard rate limit config: refill_per_kilosec=1000001 out of range");
  EXPECT_EQ(with(200, 10, 1000, 1000), "ok");
  EXPECT_EQ(with(200, 10, 1001, 1000), "pricing config: floor (1001) exceeds cap (1000)");
  EXPECT_EQ(with(200, 10, 5000, std::nullopt), "ok");
  auto unsorted = ContextMessagePricingConfig::defaults();
  unsorted.escalation.thresholds = {{200, Amount(1)}, {10, Amount(1)}};
  EXPECT_TRUE(unsorted.validate());
}

TEST(Escalation, Prices) {
  const auto d = ContextMessagePricingConfig::defaults();
  struct Case {
    std::uint64_t base, velocity, want;
  };
  for (const auto& c : {Case{5, 9, 5}, Case{5, 10, 6}, Case{5, 50, 16}, Case{5, 200, 116}, Case{2000, 0, 1000},
                        Case{0, 0, 1}}) {
    EXPECT_EQ(escalate(Amount(c.base), c.velocity, d.escalation, d.floor, d.cap), Amount(c.want))
        << c.base << "@" << c.velocity;
  }
  const EscalationConfig huge{{{0, Amount(UINT64_MAX)}, {0, Amount(5)}}};
  EXPECT_EQ(escalate(Amount(1), 0, huge, {}, {}), Amount(UINT64_MAX));
  EXPECT_EQ(escalate(Amount(16), 0, {}, Amount(20), Amount(12)), Amount(12));  // the cap wins
}

TEST(ContextMessagePricingConfig, ReadingErrors) {
  auto err = [](std::string_view hex) {
    auto r = record::from_msgpack<ContextMessagePricingConfig>(util::hex_decode(hex).value());
    return r ? std::string("ok") : r.error().message;
  };
  // named form without floor and cap
  const std::string rl = "af686172645f726174655f6c696d697492ccc80a";  // "hard_rate_limit": [200, 10]
  const std::string esc = "aa657363616c6174696f6e9190";                // "escalation": [[]]
  EXPECT_EQ(err("83a9626173655f636f737401" + esc + rl), "ok");
  EXPECT_EQ(err("82" + esc + rl), "missing field `base_cost`");
  EXPECT_EQ(err("85a9626173655f636f737401" + esc + rl + "a3636170c0a3636170c0"), "duplicate field `cap`");
  EXPECT_EQ(err("84a9626173655f636f737401" + esc + rl + "a178c0"), "ok");
  EXPECT_EQ(err("94019190c0c0"), "invalid length 4, expected struct ContextMessagePricingConfig with 5 elements");
  EXPECT_EQ(err("96019190c0c092ccc80ac0"), "array had incorrect length, expected 5");
  EXPECT_EQ(err("a178"), "invalid type: string \"x\", expected struct ContextMessagePricingConfig");
  EXPECT_EQ(err("9501c0c0c092ccc80a"), "invalid type: unit value, expected struct EscalationConfig");
  EXPECT_EQ(err("950191910ac0c092ccc80a"), "invalid type: integer `10`, expected struct EscalationThreshold");
  EXPECT_EQ(err("95019191910ac0c092ccc80a"), "invalid length 1, expected struct EscalationThreshold with 2 elements");
  EXPECT_EQ(err("9501929090c0c092ccc80a"), "array had incorrect length, expected 1");
}

}  // namespace
}  // namespace qor::protocol::economy::antispam
