#include "protocol/ucan/nonce.h"

#include <gtest/gtest.h>

#include <memory>

namespace qor::protocol::crypto::ucan::nonce {
namespace {

constexpr std::uint64_t NOW = 1'700'000'000;  // seconds
const std::string HEX32 = "0123456789abcdef0123456789abcdef";
const std::string ISSUER = "did:key:zissuer";

struct Fixture {
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(NOW * 1000);
  NonceTracker tracker{"ctx", clock};
  std::string at_ms(std::uint64_t ms, const std::string& suffix = HEX32) { return std::to_string(ms) + "-" + suffix; }
};

TEST(NonceTracker, GeneratedNoncePassesOnceThenIsReused) {
  Fixture f;
  const std::string a = generate_nonce(*f.clock);
  const std::string b = generate_nonce(*f.clock);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, a.find('-')), std::to_string(NOW * 1000));
  EXPECT_EQ(a.size() - a.find('-') - 1, 32u);
  ASSERT_TRUE(f.tracker.check_replay(a));
  ASSERT_TRUE(f.tracker.check_and_record(a, NOW + 60, ISSUER));
  EXPECT_EQ(f.tracker.check_replay(a).error().to_string(), "nonce reused: " + a);
  EXPECT_EQ(f.tracker.record(a, NOW + 60, ISSUER).error().to_string(), "nonce reused: " + a);
  EXPECT_TRUE(f.tracker.check_replay(b));
}

TEST(NonceTracker, RefusesMalformedStaleAndFutureNonces) {
  Fixture f;
  const std::uint64_t now_ms = NOW * 1000;
  struct Case {
    std::string nonce, error;
  } cases[] = {
      {"abc", "invalid nonce format: missing '-' separator in nonce: abc"},
      {"--" + HEX32, "invalid nonce format: non-numeric timestamp in nonce: "},
      {"+-" + HEX32, "invalid nonce format: non-numeric timestamp in nonce: +"},
      {"12a-" + HEX32, "invalid nonce format: non-numeric timestamp in nonce: 12a"},
      {"340282366920938463463374607431768211456-" + HEX32,  // 2^128
       "invalid nonce format: non-numeric timestamp in nonce: 340282366920938463463374607431768211456"},
      {f.at_ms(now_ms, HEX32.substr(1)),
       "invalid nonce format: invalid hex suffix in nonce (expected 32 hex chars): " + HEX32.substr(1)},
      {f.at_ms(now_ms, HEX32 + "0"),
       "invalid nonce format: invalid hex suffix in nonce (expected 32 hex chars): " + HEX32 + "0"},
      {f.at_ms(now_ms, "g" + HEX32.substr(1)),
       "invalid nonce format: invalid hex suffix in nonce (expected 32 hex chars): g" + HEX32.substr(1)},
      {f.at_ms(now_ms - 300'001), "nonce too old: " + f.at_ms(now_ms - 300'001)},
      {f.at_ms(now_ms + 300'001), "nonce from the future: " + f.at_ms(now_ms + 300'001)},
      {"340282366920938463463374607431768211455-" + HEX32,
       "nonce from the future: 340282366920938463463374607431768211455-" + HEX32},
  };
  for (const auto& c : cases) {
    auto r = f.tracker.record(c.nonce, NOW + 60, ISSUER);
    ASSERT_FALSE(r) << c.nonce;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  EXPECT_EQ(f.tracker.size(), 0u);

  for (const std::string& ok : {f.at_ms(now_ms - 300'000), f.at_ms(now_ms + 300'000),
                               "+" + f.at_ms(now_ms), f.at_ms(now_ms, "0123456789ABCDEF0123456789ABCDEF")})
    EXPECT_TRUE(f.tracker.record(ok, NOW + 60, ISSUER)) << ok;
}

TEST(NonceTracker, WindowUsesWholeSecondsOfTheClock) {
  Fixture f;
  f.clock->set_millis(NOW * 1000 + 999);
  // 300,000 ms before the whole second still passes, although the clock's
  // millisecond reading is later.
  EXPECT_TRUE(f.tracker.check_replay(f.at_ms(NOW * 1000 - 300'000)));
}

TEST(NonceTracker, CapacityRefusesWithoutStoring) {
  auto clock = std::make_shared<clock::ManualClock>(NOW * 1000);
  auto zero = NonceTracker::from_snapshot_with_capacity("ctx", clock, {}, 0);
  EXPECT_EQ(zero.record(generate_nonce(*clock), NOW + 60, ISSUER).error().to_string(),
            "nonce tracker full: capacity 0 reached with no expired entries to prune");

  auto two = NonceTracker::from_snapshot_with_capacity("ctx", clock, {}, 2);
  ASSERT_TRUE(two.record(generate_nonce(*clock), NOW + 60, ISSUER));
  ASSERT_TRUE(two.record(generate_nonce(*clock), NOW + 60, ISSUER));
  const std::string third = generate_nonce(*clock);
  EXPECT_EQ(two.record(third, NOW + 60, ISSUER).error().kind, UcanError::Kind::NonceTrackerFull);
  EXPECT_EQ(two.size(), 2u);
  EXPECT_TRUE(two.check_replay(third));

  // Once both entries have outlived token and retention, the full map is swept.
  clock->set_secs(NOW + 86'401);
  const std::string later = generate_nonce(*clock);
  ASSERT_TRUE(two.record(later, NOW + 86'500, ISSUER));
  EXPECT_EQ(two.size(), 1u);
}

TEST(NonceTracker, SweepKeepsEntriesForTheLaterOfExpiryGraceAndOneDay) {
  auto clock = std::make_shared<clock::ManualClock>(NOW * 1000);
  const std::uint64_t now = NOW;
  NonceEntries entries{
      {"old", {now - 25 * 3600, now - 600}},         // past both: removed
      {"recent", {now - 23 * 3600, now - 600}},      // inside the day: kept
      {"long_lived", {now - 25 * 3600, now - 200}},  // inside the expiry grace: kept
  };
  auto t = NonceTracker::from_snapshot("ctx", clock, entries);
  EXPECT_EQ(t.context_id(), "ctx");
  EXPECT_EQ(t.size(), 2u);
  EXPECT_FALSE(t.entries().contains("old"));
  EXPECT_EQ(t.entries().at("recent"), (NonceEntry{now - 23 * 3600, now - 600}));

  // A record 600 s after the last sweep sweeps again.
  clock->set_secs(now + 700);
  ASSERT_TRUE(t.record(generate_nonce(*clock), now + 760, ISSUER));
  EXPECT_FALSE(t.entries().contains("long_lived"));
  EXPECT_TRUE(t.entries().contains("recent"));
}

TEST(NonceTracker, RestoreBeyondCapacityKeepsLatestExpiries) {
  auto clock = std::make_shared<clock::ManualClock>(NOW * 1000);
  NonceEntries entries;
  for (std::uint64_t i = 0; i < 5; ++i) entries["n" + std::to_string(i)] = {NOW, NOW + 100 + i};
  entries["tie_b"] = {NOW, NOW + 104};
  entries["tie_a"] = {NOW, NOW + 104};
  auto t = NonceTracker::from_snapshot_with_capacity("ctx", clock, entries, 3);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_TRUE(t.entries().contains("n4"));
  EXPECT_TRUE(t.entries().contains("tie_a"));
  EXPECT_TRUE(t.entries().contains("tie_b"));
}

// One issuer minting tokens of its own must not fill the tracker for
// everyone: it gets its share, and the others keep theirs.
TEST(NonceTracker, EachIssuerHoldsOnlyItsShare) {
  Fixture f;
  f.tracker.set_per_issuer_capacity(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.tracker.record(generate_nonce(*f.clock), NOW + 60, "did:key:zflood"));
  auto refused = f.tracker.record(generate_nonce(*f.clock), NOW + 60, "did:key:zflood");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "nonce limit reached for issuer did:key:zflood: 3 live nonces");
  EXPECT_TRUE(f.tracker.record(generate_nonce(*f.clock), NOW + 60, ISSUER));
  EXPECT_EQ(f.tracker.issuer_count("did:key:zflood"), 3u);
  // Restored entries count against their issuer; expired ones free its share.
  auto restored = NonceTracker::from_snapshot("ctx", f.clock, f.tracker.entries());
  restored.set_per_issuer_capacity(3);
  EXPECT_FALSE(restored.record(generate_nonce(*f.clock), NOW + 60, "did:key:zflood"));
  f.clock->set_secs(NOW + 25 * 3600);
  EXPECT_TRUE(restored.record(generate_nonce(*f.clock), NOW + 25 * 3600 + 60, "did:key:zflood"));
  EXPECT_EQ(restored.issuer_count("did:key:zflood"), 1u);
}

TEST(NonceTracker, RestoredEntriesStillRefuseReplays) {
  Fixture f;
  const std::string n = generate_nonce(*f.clock);
  ASSERT_TRUE(f.tracker.record(n, NOW + 60, ISSUER));
  auto restored = NonceTracker::from_snapshot("ctx", f.clock, f.tracker.entries());
  EXPECT_EQ(restored.check_replay(n).error().kind, UcanError::Kind::NonceReused);
}

}  // namespace
}  // namespace qor::protocol::crypto::ucan::nonce
