#include "protocol/economy/rate_limit.h"

#include <gtest/gtest.h>

#include <thread>

#include "bytes/hex.h"
#include "common/log.h"
#include "jcs/jcs.h"

namespace qor::protocol::economy::antispam {
namespace {

const did::DID ALICE_RATE_LIMIT("did:dht:alice");

struct SinkGuard {
  std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
  SinkGuard() { log::set_sink(sink); }
  ~SinkGuard() { log::set_sink(nullptr); }
};

std::uint64_t field_u64(const log::MemorySink::Entry& e, std::string_view key) {
  for (const auto& f : e.fields)
    if (f.key == key) return std::get<std::uint64_t>(f.value);
  ADD_FAILURE() << "no field " << key;
  return 0;
}

TEST(TokenBucketLimiter, BurstThenRefill) {
  TokenBucketLimiter l(200, 10);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(l.try_consume(ALICE_RATE_LIMIT, 1000)) << i;
  EXPECT_FALSE(l.try_consume(ALICE_RATE_LIMIT, 1000));
  EXPECT_EQ(l.snapshot_entries().at("did:dht:alice"), (BucketState{0, 1000}));
  EXPECT_FALSE(l.try_consume(ALICE_RATE_LIMIT, 1004));  // 800 thousandths
  EXPECT_EQ(l.snapshot_entries().at("did:dht:alice"), (BucketState{800, 1004}));
  EXPECT_TRUE(l.try_consume(ALICE_RATE_LIMIT, 1005));
  // a clock behind the last refill adds nothing and does not move it back
  l.refund(ALICE_RATE_LIMIT);
  EXPECT_TRUE(l.try_consume(ALICE_RATE_LIMIT, 900));
  EXPECT_EQ(l.snapshot_entries().at("did:dht:alice"), (BucketState{0, 1005}));
}

TEST(TokenBucketLimiter, EdgeConfigurations) {
  TokenBucketLimiter fresh(200, 10);
  EXPECT_TRUE(fresh.try_consume(ALICE_RATE_LIMIT, 7));
  EXPECT_EQ(fresh.snapshot_entries().at("did:dht:alice"), (BucketState{9000, 7}));

  TokenBucketLimiter zero_burst(200, 0);
  EXPECT_FALSE(zero_burst.try_consume(ALICE_RATE_LIMIT, 7));
  EXPECT_FALSE(zero_burst.try_consume(ALICE_RATE_LIMIT, 100000));

  TokenBucketLimiter no_refill(0, 1);
  EXPECT_TRUE(no_refill.try_consume(ALICE_RATE_LIMIT, 0));
  EXPECT_FALSE(no_refill.try_consume(ALICE_RATE_LIMIT, 1'000'000));
  no_refill.refund(ALICE_RATE_LIMIT);  // after a refusal, still a whole token back
  EXPECT_TRUE(no_refill.try_consume(ALICE_RATE_LIMIT, 1'000'000));

  TokenBucketLimiter huge(UINT64_MAX, 18446744073709552ULL);
  EXPECT_EQ(huge.cap_milli(), UINT64_MAX);
  EXPECT_TRUE(huge.try_consume(ALICE_RATE_LIMIT, 0));
  EXPECT_TRUE(huge.try_consume(ALICE_RATE_LIMIT, UINT64_MAX));
  EXPECT_EQ(huge.snapshot_entries().at("did:dht:alice").first, UINT64_MAX - 1000);
}

TEST(TokenBucketLimiter, RefundNeverCreatesOrOverfills) {
  TokenBucketLimiter l(200, 2);
  l.refund(ALICE_RATE_LIMIT);
  EXPECT_TRUE(l.snapshot_entries().empty());
  EXPECT_TRUE(l.try_consume(ALICE_RATE_LIMIT, 0));
  l.refund(ALICE_RATE_LIMIT);
  l.refund(ALICE_RATE_LIMIT);
  EXPECT_EQ(l.snapshot_entries().at("did:dht:alice").first, 2000u);
}

TEST(TokenBucketLimiter, SnapshotRoundTripAndReconfiguration) {
  TokenBucketLimiter l(200, 10);
  const did::DID bob("did:dht:bob");
  for (int i = 0; i < 3; ++i) l.try_consume(ALICE_RATE_LIMIT, 50);
  auto copy = TokenBucketLimiter::from_snapshot(200, 10, l.snapshot_entries());
  for (std::uint64_t now : {50, 51, 60, 200}) EXPECT_EQ(copy.try_consume(ALICE_RATE_LIMIT, now), l.try_consume(ALICE_RATE_LIMIT, now));
  EXPECT_EQ(copy.snapshot_entries(), l.snapshot_entries());

  BucketSnapshot entries{{"did:dht:alice", {7500, 100}}, {"did:dht:bob", {2000, 100}}};
  const HardRateLimitConfig narrower{200, 3};
  ASSERT_TRUE(narrower.validate());
  ASSERT_TRUE(TokenBucketLimiter::validate_and_sanitize_snapshot(entries, narrower, 100, 5));
  auto replaced = TokenBucketLimiter::from_snapshot(narrower.refill_per_kilosec, narrower.burst, std::move(entries));
  EXPECT_EQ(replaced.snapshot_entries().at("did:dht:alice"), (BucketState{3000, 100}));
  EXPECT_EQ(replaced.snapshot_entries().at("did:dht:bob"), (BucketState{2000, 100}));
  l = std::move(replaced);
  EXPECT_EQ(l.burst(), 3u);
}

TEST(TokenBucketLimiter, SanitizeRepairsAndWarns) {
  SinkGuard guard;
  BucketSnapshot entries{{"a", {10001, 1005}}, {"b", {5, 1006}}, {"c", {10002, 2000}}};
  ASSERT_TRUE(TokenBucketLimiter::validate_and_sanitize_snapshot(entries, HardRateLimitConfig{200, 10}, 1000, 5));
  EXPECT_EQ(entries.at("a"), (BucketState{10000, 1005}));
  EXPECT_EQ(entries.at("b"), (BucketState{5, 1000}));
  EXPECT_EQ(entries.at("c"), (BucketState{10000, 1000}));
  auto logged = guard.sink->entries();
  ASSERT_EQ(logged.size(), 4u);
  std::size_t tokens = 0, refill = 0;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    const auto& e = logged[i];
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.target, "qor_protocol::economy::antispam");
    if (e.message == "token bucket snapshot tokens exceeded burst; clamping") {
      ++tokens;
      EXPECT_EQ(field_u64(e, "burst_milli"), 10000u);
      EXPECT_GE(field_u64(e, "tokens_milli"), 10001u);
    } else {
      EXPECT_EQ(e.message, "token bucket snapshot last_refill in future; clamping to now");
      ++refill;
      EXPECT_EQ(field_u64(e, "now"), 1000u);
      // an entry with both faults logs the tokens one first
      if (std::get<std::string>(e.fields[0].value) == "c") {
        EXPECT_EQ(logged[i - 1].message, "token bucket snapshot tokens exceeded burst; clamping");
      }
    }
  }
  EXPECT_EQ(tokens, 2u);
  EXPECT_EQ(refill, 2u);
}

TEST(TokenBucketLimiter, ConcurrentConsumersTakeExactlyTheBurst) {
  TokenBucketLimiter l(1, 1000);
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) admitted += l.try_consume(ALICE_RATE_LIMIT, 0) ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1000);
}

TEST(HardRateLimitConfig, Validate) {
  struct Case {
    std::uint64_t refill, burst;
    std::optional<std::string> error;
  };
  for (const auto& c : {Case{0, 0, "hard rate limit config: burst must be > 0"},
                        Case{1'000'001, 1, "hard rate limit config: refill_per_kilosec=1000001 out of range"},
                        Case{0, 1, "hard rate limit config: refill_per_kilosec=0 out of range"},
                        Case{1, 1, std::nullopt}, Case{1'000'000, 1, std::nullopt}}) {
    auto r = HardRateLimitConfig{c.refill, c.burst}.validate();
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error().to_string()), c.error);
  }
}

TEST(HardRateLimitConfig, Encodings) {
  const HardRateLimitConfig c{200, 10};
  EXPECT_EQ(util::hex_encode(record::to_msgpack(c).value()),
            "82b2726566696c6c5f7065725f6b696c6f736563ccc8a562757273740a");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(c, {record::Form::Positional}).value()), "92ccc80a");
  EXPECT_EQ(record::to_json_string(c).value(), R"({"refill_per_kilosec":200,"burst":10})");
  EXPECT_EQ(jcs::to_string(c).value(), R"({"burst":10,"refill_per_kilosec":200})");
  EXPECT_EQ(record::from_json<HardRateLimitConfig>(R"({"burst":10,"refill_per_kilosec":200,"x":[1]})").value(), c);
  EXPECT_EQ(record::from_msgpack<HardRateLimitConfig>(util::hex_decode("92ccc80a").value()).value(), c);
  EXPECT_EQ(record::from_msgpack<HardRateLimitConfig>(util::hex_decode("9101").value()).error().message,
            "invalid length 1, expected struct HardRateLimitConfig with 2 elements");
  EXPECT_EQ(record::from_msgpack<HardRateLimitConfig>(util::hex_decode("93010203").value()).error().message,
            "array had incorrect length, expected 2");
  EXPECT_TRUE(record::from_json<HardRateLimitConfig>(R"({"burst":"10","refill_per_kilosec":200})")
                  .error()
                  .message.starts_with("invalid type: string \"10\", expected u64"));
  EXPECT_TRUE(record::from_json<HardRateLimitConfig>(R"({"burst":1,"burst":1})")
                  .error()
                  .message.starts_with("duplicate field `burst`"));
  // snapshot entries: DID text -> [tokens, last_refill]
  BucketSnapshot entries{{"d", {1, 2}}};
  EXPECT_EQ(util::hex_encode(record::to_msgpack(entries).value()), "81a164920102");
  EXPECT_EQ(record::from_msgpack<BucketSnapshot>(util::hex_decode("81a164920102").value()).value(), entries);
}

}  // namespace
}  // namespace qor::protocol::economy::antispam
