#include "protocol/outlets/per_caller_rate_limit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jcs/jcs.h"

namespace {

using qor::clock::ManualClock;
using qor::did::DID;
using namespace qor::protocol::context::outlets::interface;

constexpr std::uint64_t T0 = 1'700'000'000'000ULL;
const DID ALICE("did:dht:alice");
const DID BOB("did:dht:bob");

util::Bytes mp_per_caller_rate_limit(const std::function<void(msgpack::Writer&)>& build) {
  msgpack::Writer w;
  build(w);
  return w.take();
}

PerCallerRateLimit query_defaults() { return PerCallerRateLimit{100, {60, 0}, 5, {1, 0}, {}}; }

TEST(PerCallerRateLimit, QueryDefaultsOverOneWindow) {
  PerCallerRateLimit limit = query_defaults();
  ManualClock clock(T0);
  ASSERT_TRUE(limit.check_and_increment(ALICE, clock));
  EXPECT_EQ(limit.callers.at(ALICE), (CallerState{1, T0, 0, T0}));
  for (int i = 2; i <= 100; ++i) ASSERT_TRUE(limit.check_and_increment(ALICE, clock)) << i;
  clock.set_millis(T0 + 10'000);
  for (int i = 101; i <= 105; ++i) {
    clock.advance_millis(199);
    ASSERT_TRUE(limit.check_and_increment(ALICE, clock)) << i;
  }
  EXPECT_FALSE(limit.check_and_increment(ALICE, clock));
  EXPECT_EQ(limit.callers.at(ALICE).count, 100u);
  EXPECT_EQ(limit.callers.at(ALICE).burst_count, 5u);
  // Other callers have windows of their own.
  EXPECT_TRUE(limit.check_and_increment(BOB, clock));
  clock.set_millis(T0 + 59'999);
  EXPECT_FALSE(limit.check_and_increment(ALICE, clock));
  EXPECT_EQ(limit.retry_after_secs_for(ALICE, clock), 1u);
  clock.set_millis(T0 + 60'000);
  EXPECT_EQ(limit.retry_after_secs_for(ALICE, clock), 0u);
  EXPECT_TRUE(limit.check_and_increment(ALICE, clock));
  EXPECT_EQ(limit.callers.at(ALICE), (CallerState{1, T0 + 60'000, 0, T0 + 60'000}));
}

TEST(PerCallerRateLimit, EdgesOfTheLimits) {
  struct Step {
    std::uint64_t at;
    bool admitted;
  };
  struct Case {
    const char* name;
    PerCallerRateLimit limit;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"burst exactly one burst window later refused", {1, {60, 0}, 5, {1, 0}, {}},
       {{0, true}, {100, true}, {1099, true}, {1100, false}}},
      {"lapsed burst period not reopened", {1, {60, 0}, 5, {1, 0}, {}}, {{0, true}, {100, true}, {5000, false}}},
      {"max 0: bursts only", {0, {60, 0}, 2, {1, 0}, {}}, {{0, true}, {1, true}, {2, false}}},
      {"burst allowance 0", {1, {60, 0}, 0, {1, 0}, {}}, {{0, true}, {1, false}}},
      {"zero burst window", {1, {60, 0}, 5, {0, 0}, {}}, {{0, true}, {1, false}}},
      {"one millisecond before the window ends", {1, {60, 0}, 0, {1, 0}, {}}, {{0, true}, {59'999, false}, {60'000, true}}},
  };
  for (const auto& c : cases) {
    PerCallerRateLimit limit = c.limit;
    ManualClock clock;
    for (const auto& s : c.steps) {
      clock.set_millis(T0 + s.at);
      EXPECT_EQ(limit.check_and_increment(ALICE, clock), s.admitted) << c.name << " at +" << s.at;
    }
  }
}

TEST(PerCallerRateLimit, ClockBehindTheWindowIsNoTimeElapsed) {
  PerCallerRateLimit limit{1, {60, 0}, 0, {1, 0}, {{ALICE, CallerState{1, T0, 0, T0}}}};
  ManualClock clock(T0 - 120'000);
  EXPECT_FALSE(limit.check_and_increment(ALICE, clock));
  EXPECT_EQ(limit.callers.at(ALICE).window_start, T0);
  EXPECT_EQ(limit.retry_after_secs_for(ALICE, clock), 60u);
  EXPECT_EQ(limit.retry_after_secs_for(BOB, clock), 0u);
  EXPECT_EQ(query_defaults().retry_after_secs_for(ALICE, clock), 0u);
}

TEST(PerCallerRateLimit, TableIsBoundedAtTenThousandCallers) {
  auto full_table = [](std::uint64_t stale) {
    PerCallerRateLimit limit{1, {60, 0}, 0, {1, 0}, {}};
    for (std::uint64_t i = 0; i < PerCallerRateLimit::MAX_TRACKED_CALLERS; ++i) {
      // The first `stale` callers opened their windows long ago.
      const std::uint64_t start = i < stale ? T0 - 3'600'000 : T0;
      limit.callers.emplace(DID("did:dht:c" + std::to_string(i)), CallerState{1, start, 0, start});
    }
    return limit;
  };
  ManualClock clock(T0 + 1'000);
  PerCallerRateLimit all_open = full_table(0);
  EXPECT_FALSE(all_open.check_and_increment(ALICE, clock));
  EXPECT_FALSE(all_open.callers.contains(ALICE));
  EXPECT_EQ(all_open.retry_after_secs_for(ALICE, clock), 0u);
  EXPECT_FALSE(all_open.check_and_increment(DID("did:dht:c5"), clock));  // tracked: counted as usual
  EXPECT_EQ(all_open.callers.size(), PerCallerRateLimit::MAX_TRACKED_CALLERS);

  PerCallerRateLimit some_ended = full_table(3);
  EXPECT_TRUE(some_ended.check_and_increment(ALICE, clock));
  EXPECT_EQ(some_ended.callers.size(), PerCallerRateLimit::MAX_TRACKED_CALLERS - 2);
  EXPECT_FALSE(some_ended.callers.contains(DID("did:dht:c0")));
}

TEST(PerCallerRateLimit, EncodingsAndReadingRules) {
  PerCallerRateLimit a{7, {60, 0}, 5, {1, 0}, {}};
  PerCallerRateLimit b = a;
  a.callers.emplace(ALICE, CallerState{1, 2, 3, 4});
  a.callers.emplace(BOB, CallerState{5, 6, 7, 8});
  b.callers.emplace(BOB, CallerState{5, 6, 7, 8});
  b.callers.emplace(ALICE, CallerState{1, 2, 3, 4});
  EXPECT_EQ(jcs::to_vec(*record::to_json_value(a)), jcs::to_vec(*record::to_json_value(b)));
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto back = record::from_msgpack<PerCallerRateLimit>(*record::to_msgpack(a, {form}));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, a);
  }
  auto json_back = record::from_json<PerCallerRateLimit>(*record::to_json_string(a));
  ASSERT_TRUE(json_back.has_value()) << json_back.error().message;
  EXPECT_EQ(*json_back, a);

  auto head = [](msgpack::Writer& w, std::size_t entries) {
    w.map_header(entries);
    w.str("max_calls_per_caller"); w.uint(1);
    w.str("window"); w.array_header(2); w.uint(60); w.uint(0);
    w.str("burst_allowance"); w.uint(5);
    w.str("burst_window"); w.map_header(2); w.str("secs"); w.uint(1); w.str("nanos"); w.uint(0);
  };
  struct Case {
    const char* name;
    util::Bytes bytes;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {"no callers", mp_per_caller_rate_limit([&](auto& w) { head(w, 4); }), "missing field `callers`"},
      {"unknown key", mp_per_caller_rate_limit([&](auto& w) { head(w, 6); w.str("x"); w.uint(1); w.str("callers"); w.map_header(0); }), nullptr},
      {"repeated caller keeps the later",
       mp_per_caller_rate_limit([&](auto& w) {
         head(w, 5); w.str("callers"); w.map_header(2);
         w.str("not a did"); w.array_header(4); w.uint(1); w.uint(1); w.uint(1); w.uint(1);
         w.bin(util::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'd', 'i', 'd'}); w.array_header(4); w.uint(2); w.uint(2); w.uint(2); w.uint(2);
       }),
       nullptr},
      {"callers as an array", mp_per_caller_rate_limit([&](auto& w) { head(w, 5); w.str("callers"); w.array_header(0); }),
       "invalid type: sequence, expected a map"},
      {"six elements", mp_per_caller_rate_limit([](auto& w) { w.array_header(6); w.uint(1); w.array_header(2); w.uint(1); w.uint(0); w.uint(1); w.array_header(2); w.uint(1); w.uint(0); w.map_header(0); w.nil(); }),
       "array had incorrect length, expected 5"},
      {"four elements", mp_per_caller_rate_limit([](auto& w) { w.array_header(4); w.uint(1); w.array_header(2); w.uint(1); w.uint(0); w.uint(1); w.array_header(2); w.uint(1); w.uint(0); }),
       "invalid length 4, expected struct PerCallerRateLimit with 5 elements"},
      {"a bin", mp_per_caller_rate_limit([](auto& w) { w.bin(util::Bytes{1, 2, 3, 4, 5}); }), "invalid type: integer `2`, expected struct Duration"},
      {"caller state short bin",
       mp_per_caller_rate_limit([&](auto& w) { head(w, 5); w.str("callers"); w.map_header(1); w.str("d"); w.bin(util::Bytes{1, 2, 3}); }),
       "invalid length 3, expected struct CallerState with 4 elements"},
      {"caller state as a string",
       mp_per_caller_rate_limit([&](auto& w) { head(w, 5); w.str("callers"); w.map_header(1); w.str("d"); w.str("x"); }),
       "invalid type: string \"x\", expected struct CallerState"},
  };
  for (const auto& c : cases) {
    auto read = record::from_msgpack<PerCallerRateLimit>(c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  auto repeated = record::from_msgpack<PerCallerRateLimit>(cases[2].bytes);
  ASSERT_EQ(repeated->callers.size(), 1u);
  EXPECT_EQ(repeated->callers.at(DID("not a did")), (CallerState{2, 2, 2, 2}));
  // A bin of four bytes stands for the four counters.
  auto from_bin = record::from_msgpack<CallerState>(mp_per_caller_rate_limit([](auto& w) { w.bin(util::Bytes{1, 2, 3, 4}); }));
  ASSERT_TRUE(from_bin.has_value());
  EXPECT_EQ(*from_bin, (CallerState{1, 2, 3, 4}));
}

}  // namespace
