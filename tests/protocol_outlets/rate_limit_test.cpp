#include "protocol/outlets/rate_limit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using qor::clock::ManualClock;
using namespace qor::protocol::context::outlets::interface;

constexpr std::uint64_t T0_RATE_LIMIT = 1'700'000'000'000ULL;

util::Bytes mp_rate_limit(const std::function<void(msgpack::Writer&)>& build) {
  msgpack::Writer w;
  build(w);
  return w.take();
}

TEST(InterfaceRateLimit, NewStartsAnEmptyWindowNow) {
  ManualClock clock(T0_RATE_LIMIT);
  EXPECT_EQ(RateLimit::make(3, {60, 0}, clock), (RateLimit{3, {60, 0}, 0, T0_RATE_LIMIT, 5, {1, 0}, 0, T0_RATE_LIMIT}));
}

// Calls at the given offsets from T0_RATE_LIMIT (milliseconds); each expects admitted or refused.
struct Step {
  std::uint64_t at;
  bool admitted;
};

TEST(InterfaceRateLimit, WindowThenBurst) {
  struct Case {
    const char* name;
    RateLimit limit;  // window_start and burst_window_start taken as T0_RATE_LIMIT
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"quota, five bursts, then refused",
       {3, {60, 0}, 0, 0, 5, {1, 0}, 0, 0},
       {{0, true}, {1, true}, {2, true}, {500, true}, {600, true}, {700, true}, {800, true}, {1499, true},
        {1500, false}}},
      {"burst period lapses after a second, not reopened",
       {1, {60, 0}, 0, 0, 5, {1, 0}, 0, 0},
       {{0, true}, {10, true}, {1009, true}, {1010, false}, {30'000, false}, {59'999, false}, {60'000, true}}},
      {"exactly one window later rolls over", {1, {60, 0}, 0, 0, 0, {1, 0}, 0, 0}, {{0, true}, {1, false}, {60'000, true}}},
      {"max_calls 0: only bursts", {0, {60, 0}, 0, 0, 5, {1, 0}, 0, 0},
       {{100, true}, {200, true}, {300, true}, {400, true}, {500, true}, {600, false}}},
      {"burst window 0 admits no burst", {1, {60, 0}, 0, 0, 5, {0, 0}, 0, 0}, {{0, true}, {1, false}, {2, false}}},
      {"window 0 rolls over every check", {1, {0, 0}, 0, 0, 0, {1, 0}, 0, 0}, {{0, true}, {0, true}, {0, true}}},
      {"decoded count above max: bursts only", {2, {60, 0}, 9, 0, 1, {1, 0}, 0, 0}, {{5, true}, {6, false}}},
      {"sub-millisecond rest dropped", {1, {0, 1'999'999}, 0, 0, 0, {1, 0}, 0, 0}, {{0, true}, {1, true}}},
  };
  for (const auto& c : cases) {
    RateLimit limit = c.limit;
    limit.window_start += T0_RATE_LIMIT;
    limit.burst_window_start += T0_RATE_LIMIT;
    ManualClock clock;
    for (const auto& s : c.steps) {
      clock.set_millis(T0_RATE_LIMIT + s.at);
      EXPECT_EQ(limit.check_and_increment(clock), s.admitted) << c.name << " at +" << s.at;
    }
  }
}

TEST(InterfaceRateLimit, RefusalsChangeNothingOnceTheBurstIsSpent) {
  ManualClock clock(T0_RATE_LIMIT);
  RateLimit limit{1, {60, 0}, 0, T0_RATE_LIMIT, 0, {1, 0}, 0, T0_RATE_LIMIT};
  ASSERT_TRUE(limit.check_and_increment(clock));
  RateLimit before = limit;
  clock.advance_millis(10);
  EXPECT_FALSE(limit.check_and_increment(clock));
  EXPECT_EQ(limit, before);
  // Counters: the quota in current_count, bursts only in burst_count.
  RateLimit burst{1, {60, 0}, 0, T0_RATE_LIMIT, 5, {1, 0}, 0, T0_RATE_LIMIT};
  clock.set_millis(T0_RATE_LIMIT);
  ASSERT_TRUE(burst.check_and_increment(clock));
  clock.set_millis(T0_RATE_LIMIT + 40);
  ASSERT_TRUE(burst.check_and_increment(clock));
  EXPECT_EQ(burst.current_count, 1u);
  EXPECT_EQ(burst.burst_count, 1u);
  EXPECT_EQ(burst.burst_window_start, T0_RATE_LIMIT + 40);
}

TEST(InterfaceRateLimit, ClockBehindTheStartIsNoTimeElapsed) {
  ManualClock clock(T0_RATE_LIMIT - 5'000);
  RateLimit limit{1, {60, 0}, 1, T0_RATE_LIMIT, 0, {1, 0}, 0, T0_RATE_LIMIT};
  EXPECT_FALSE(limit.check_and_increment(clock));  // no roll-over
  EXPECT_EQ(limit.window_start, T0_RATE_LIMIT);
  EXPECT_EQ(limit.retry_after_secs(clock), 60u);
  RateLimit partial{1, {2, 500'000'000}, 1, T0_RATE_LIMIT, 0, {1, 0}, 0, T0_RATE_LIMIT};
  EXPECT_EQ(partial.retry_after_secs(clock), 3u);
}

TEST(InterfaceRateLimit, RetryAfterRoundsUpPartialSeconds) {
  const RateLimit limit{1, {60, 0}, 1, T0_RATE_LIMIT, 0, {1, 0}, 0, T0_RATE_LIMIT};
  struct Case {
    std::uint64_t left_ms;  // of the window
    std::uint64_t secs;
  };
  for (const Case c : {Case{1, 1}, Case{1000, 1}, Case{1001, 2}, Case{60'000, 60}, Case{0, 0}}) {
    ManualClock clock(T0_RATE_LIMIT + 60'000 - c.left_ms);
    EXPECT_EQ(limit.retry_after_secs(clock), c.secs) << c.left_ms;
  }
  ManualClock later(T0_RATE_LIMIT + 3'600'000);
  EXPECT_EQ(limit.retry_after_secs(later), 0u);
}

TEST(InterfaceRateLimit, ReadingRules) {
  auto eight = [](msgpack::Writer& w, const std::vector<std::string>& leave_out, bool twice) {
    const std::vector<std::string> names{"max_calls",        "window",      "current_count", "window_start",
                                         "burst_allowance",  "burst_window", "burst_count",  "burst_window_start"};
    std::size_t n = 0;
    for (const auto& k : names) n += std::find(leave_out.begin(), leave_out.end(), k) == leave_out.end();
    w.map_header(n + (twice ? 1 : 0) + 1);
    for (const auto& k : names) {
      if (std::find(leave_out.begin(), leave_out.end(), k) != leave_out.end()) continue;
      w.str(k);
      if (k == "window" || k == "burst_window") {
        w.map_header(2); w.str("nanos"); w.uint(1'500'000'000); w.str("secs"); w.uint(1);
      } else {
        w.uint(1);
      }
    }
    w.str("unknown"); w.array_header(1); w.nil();
    if (twice) { w.str("max_calls"); w.uint(2); }
  };
  struct Case {
    const char* name;
    util::Bytes bytes;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {"all eight and an unknown key", mp_rate_limit([&](auto& w) { eight(w, {}, false); }), nullptr},
      {"no burst_window_start", mp_rate_limit([&](auto& w) { eight(w, {"burst_window_start"}, false); }),
       "missing field `burst_window_start`"},
      {"max_calls twice", mp_rate_limit([&](auto& w) { eight(w, {}, true); }), "duplicate field `max_calls`"},
      {"seven elements", mp_rate_limit([](auto& w) { w.array_header(7); w.uint(1); w.array_header(2); w.uint(1); w.uint(0); for (int i = 0; i < 3; ++i) w.uint(1); w.array_header(2); w.uint(1); w.uint(0); w.uint(1); }),
       "invalid length 7, expected struct RateLimit with 8 elements"},
      {"nine elements", mp_rate_limit([](auto& w) { w.array_header(9); w.uint(1); w.array_header(2); w.uint(1); w.uint(0); for (int i = 0; i < 3; ++i) w.uint(1); w.array_header(2); w.uint(1); w.uint(0); w.uint(1); w.uint(1); w.uint(1); }),
       "array had incorrect length, expected 8"},
      {"nil", mp_rate_limit([](auto& w) { w.nil(); }), "invalid type: unit value, expected struct RateLimit"},
      {"burst_allowance too large", mp_rate_limit([](auto& w) { w.map_header(1); w.uint(4); w.uint(1ULL << 32); }),
       "invalid value: integer `4294967296`, expected u32"},
      {"span seconds overflow by carry", mp_rate_limit([](auto& w) { w.map_header(1); w.uint(1); w.array_header(2); w.uint(UINT64_MAX); w.uint(1'000'000'000); }),
       "overflow deserializing Duration"},
  };
  for (const auto& c : cases) {
    auto read = record::from_msgpack<RateLimit>(c.bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
      EXPECT_EQ(read->window, (TimeSpan{2, 500'000'000}));  // nanoseconds carried
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  // Integer keys select fields by position.
  auto by_position = mp_rate_limit([](auto& w) {
    w.map_header(9);
    for (int i = 7; i >= 0; --i) {
      w.uint(i);
      if (i == 1 || i == 5) {
        w.array_header(2); w.uint(i); w.uint(0);
      } else {
        w.uint(i * 10);
      }
    }
    w.uint(8); w.str("skipped");
  });
  auto read = record::from_msgpack<RateLimit>(by_position);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, (RateLimit{0, {1, 0}, 20, 30, 40, {5, 0}, 60, 70}));
}

}  // namespace
