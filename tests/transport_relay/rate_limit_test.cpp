#include "transport/relay/rate_limit.h"

#include <gtest/gtest.h>

namespace {
using namespace qor::transport::relay;
using namespace std::chrono_literals;

TEST(RateLimit, PublishBucketBurstsThenRefillsPerAddress) {
  auto t0 = MonoClock::now();
  PublishRateLimiter limiter(100);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(limiter.check("10.0.0.1", t0)) << i;
  EXPECT_FALSE(limiter.check("10.0.0.1", t0));
  EXPECT_TRUE(limiter.check("10.0.0.2", t0));  // addresses never share a bucket
  int passed = 0;
  for (int i = 0; i < 60; ++i) passed += limiter.check("10.0.0.1", t0 + 500ms);
  EXPECT_EQ(passed, 50);
}

TEST(RateLimit, SubscribeBucketAndFractionalTokens) {
  auto t0 = MonoClock::now();
  SubscribeRateLimiter sub(20, t0);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(sub.check(t0));
  EXPECT_FALSE(sub.check(t0));
  EXPECT_FALSE(sub.check(t0 + 2999ms));  // 0.9997 tokens: refused and not spent
  EXPECT_TRUE(sub.check(t0 + 3000ms));

  // A refusal still moves last_refill, so no time is lost or gained.
  TokenBucket b = TokenBucket::create(1.0, 1.0, t0);
  b.tokens = 0.999;
  EXPECT_FALSE(b.check(t0));
  EXPECT_DOUBLE_EQ(b.tokens, 0.999);
  EXPECT_EQ(b.last_refill, t0);

  PublishRateLimiter zero(0);
  EXPECT_FALSE(zero.check("a", t0));
  EXPECT_FALSE(zero.check("a", t0 + 10s));
}

TEST(RateLimit, CleanupForgetsBucketsIdleNinetySecondsOrMore) {
  auto t0 = MonoClock::now();
  PublishRateLimiter limiter(10);
  limiter.check("old", t0);
  limiter.check("recent", t0 + 1s);
  auto [evicted, remaining] = limiter.cleanup(90s, t0 + 90s);
  EXPECT_EQ(evicted, 1u);
  EXPECT_EQ(remaining, 1u);
  EXPECT_EQ(limiter.cleanup(90s, t0 + 90s).first, 0u);  // "recent" is 89 s idle
}

TEST(RateLimit, ConnectionTrackerLimitsPerAddressAndInTotal) {
  ConnectionTracker tracker;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(tracker.register_connection("1.1.1.1", 10, 1000));
  auto refused = tracker.register_connection("1.1.1.1", 10, 1000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().current, 10u);
  EXPECT_EQ(refused.error().limit, 10u);
  tracker.unregister_connection("1.1.1.1");
  EXPECT_TRUE(tracker.register_connection("1.1.1.1", 10, 1000));

  // The total is checked first, so a new address is refused when the relay is full.
  auto total = tracker.register_connection("2.2.2.2", 10, 10);
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().current, 10u);
  EXPECT_EQ(total.error().limit, 10u);
  EXPECT_EQ(tracker.count("2.2.2.2"), 0u);

  for (int i = 0; i < 10; ++i) tracker.unregister_connection("1.1.1.1");
  EXPECT_EQ(tracker.total(), 0u);
  tracker.unregister_connection("1.1.1.1");  // absent: left alone
  EXPECT_EQ(tracker.total(), 0u);
}

}  // namespace
