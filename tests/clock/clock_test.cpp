#include "clock/clock.h"

#include <chrono>

#include <gtest/gtest.h>

namespace {

using qor::clock::SystemClock;

TEST(SystemClock, SecondsAndMillisecondsAgree) {
  SystemClock c;
  // Retry across a second boundary between the two reads.
  for (int i = 0; i < 3; ++i) {
    auto s = c.now_secs();
    auto ms = c.now_millis();
    auto s2 = c.now_secs();
    if (s != s2) continue;
    EXPECT_EQ(ms / 1000, s);
    EXPECT_GT(s, 1'600'000'000u);  // a plausible present
    auto t = qor::clock::SystemTimeSource{}();
    EXPECT_TRUE(t == s || t == s + 1) << t << " vs " << s;
    return;
  }
  FAIL() << "clock kept crossing second boundaries";
}

TEST(ManualClock, DrivesTimeThroughTheInterface) {
  auto manual = std::make_shared<qor::clock::ManualClock>(1'500);
  std::shared_ptr<const qor::clock::Clock> shared = manual;
  EXPECT_EQ(shared->now_secs(), 1u);
  manual->advance_millis(2'600);
  EXPECT_EQ(shared->now_millis(), 4'100u);
  EXPECT_EQ(shared->now_secs(), 4u);
  manual->set_secs(10);
  EXPECT_EQ(shared->now_millis(), 10'000u);
}

TEST(ClockError, Text) {
  EXPECT_EQ(qor::clock::ClockError{}.text(), "system clock is unavailable or before Unix epoch");
}

}  // namespace
