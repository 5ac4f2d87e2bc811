#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes/hex.h"
#include "jcs/jcs.h"
#include "protocol/governance/pruning.h"

namespace gov = qor::protocol::context::governance;
using qor::event_log::EventType;

namespace {

constexpr std::uint64_t DAY = 86'400;

std::string text_hex_pruning(std::string_view s) {
  return util::hex_encode(util::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

gov::PruningPolicy policy(std::optional<std::uint64_t> retention, std::uint32_t structural = 30'000,
                          std::uint32_t operational = 10'000) {
  gov::PruningPolicy p;
  if (retention) p.time_based = gov::TimeBasedPolicy{*retention};
  p.event_type_retention = {structural, operational};
  p.checkpoint_schedule = {1000, 3600, 10};
  return p;
}

}  // namespace

TEST(PruningPolicyCheck, Rules) {
  struct Case {
    gov::PruningPolicy p;
    std::string error;  // empty: accepted
  };
  const std::string days30 = "time_based.retention_secs must be >= 2,592,000 (30 days)";
  const std::string days90 = "effective structural event retention must be >= 7,776,000 seconds (90 days)";
  const Case cases[] = {
      {policy(2'592'000, 29'999), days90},
      {policy(2'592'000, 30'000), ""},
      {policy(2'591'999, 4'000'000'000u), days30},
      {policy(std::nullopt, 1, 1), ""},
      {policy(std::nullopt, 0, 1), "structural_retention_multiplier must be > 0"},
      {policy(std::nullopt, 1, 0), "operational_retention_multiplier must be > 0"},
      {policy(1, 0, 0), "structural_retention_multiplier must be > 0"},
      // The product exceeds 64 bits and must still pass.
      {policy(UINT64_MAX, 4'294'967'295u), ""},
      {policy(7'776'000, 10'000), ""},
      {policy(7'776'000, 9'999), days90},
  };
  for (const auto& c : cases) {
    auto r = gov::validate_pruning_policy(c.p);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(PruningPolicyCheck, FortyFourStructuralEventTypes) {
  std::size_t structural = 0;
  for (std::size_t i = 0; i < qor::event_log::EVENT_TYPE_COUNT; ++i) {
    structural += gov::is_structural_event(*qor::event_log::event_type_from_index(i)) ? 1 : 0;
  }
  EXPECT_EQ(structural, 44u);
  EXPECT_TRUE(gov::is_structural_event(EventType::MemberJoined));
  EXPECT_TRUE(gov::is_structural_event(EventType::AppUnbound));
  EXPECT_FALSE(gov::is_structural_event(EventType::MessageSent));
  EXPECT_FALSE(gov::is_structural_event(EventType::OutletInvoked));
}

TEST(Pruning, AgeRetentionIsLongerForStructuralEvents) {
  const auto p = policy(30 * DAY, 30'000);
  const std::uint64_t now = 1'000 * DAY;
  auto drop = [&](EventType t, std::uint64_t age_days) {
    std::vector<gov::PrunableEvent> log{{t, now - age_days * DAY}, {EventType::MessageSent, now}};
    return gov::events_to_prune(p, 2, log, now);
  };
  EXPECT_EQ(drop(EventType::MessageSent, 29), 0u);
  EXPECT_EQ(drop(EventType::MessageSent, 31), 1u);
  EXPECT_EQ(drop(EventType::MemberJoined, 31), 0u);
  EXPECT_EQ(drop(EventType::MemberJoined, 89), 0u);
  EXPECT_EQ(drop(EventType::MemberJoined, 91), 1u);
}

TEST(Pruning, AgeDropsAPrefixOnlyAndWithinTheCheckpoint) {
  const auto p = policy(30 * DAY, 30'000);
  const std::uint64_t now = 1'000 * DAY;
  const std::uint64_t old = now - 60 * DAY;  // past 30 days, within 90
  std::vector<gov::PrunableEvent> log{{EventType::MessageSent, old},
                                      {EventType::MessageSent, old},
                                      {EventType::MemberJoined, old},
                                      {EventType::MessageSent, old},
                                      {EventType::MessageSent, old}};
  EXPECT_EQ(gov::events_to_prune(p, 5, log, now), 2u);   // stops at the structural event
  EXPECT_EQ(gov::events_to_prune(p, 1, log, now), 1u);   // bounded by the checkpoint
  EXPECT_EQ(gov::events_to_prune(p, 0, log, now), 0u);
  EXPECT_EQ(gov::events_to_prune(p, 5, log, std::nullopt), 0u);  // clock before the epoch
  EXPECT_EQ(gov::events_to_prune(p, 5, std::span<const gov::PrunableEvent>{}, now), 0u);
  // A retention below the floor is raised to 30 days.
  auto shorter = policy(DAY, 30'000);
  std::vector<gov::PrunableEvent> recent{{EventType::MessageSent, now - 10 * DAY}};
  EXPECT_EQ(gov::events_to_prune(shorter, 1, recent, now), 0u);
}

TEST(Pruning, WorksOverTheLogsOwnEvents) {
  const auto p = policy(30 * DAY, 30'000);
  const std::uint64_t now = 1'000 * DAY;
  std::vector<qor::event_log::Event> log(3);
  log[0].event_type = EventType::MessageSent;
  log[0].timestamp = now - 60 * DAY;
  log[1].event_type = EventType::RoleAssigned;
  log[1].timestamp = now - 60 * DAY;
  log[2].event_type = EventType::MessageSent;
  log[2].timestamp = now - 60 * DAY;
  EXPECT_EQ(gov::events_to_prune(p, 3, std::span<const qor::event_log::Event>(log), now), 1u);
}

TEST(Pruning, SizeBoundDropsOldestUpToTheCheckpoint) {
  auto p = policy(std::nullopt);
  p.size_based = gov::SizeBasedPolicy{100, 0};
  std::vector<gov::PrunableEvent> log(150, {EventType::MessageSent, 0});
  EXPECT_EQ(gov::events_to_prune(p, 30, log, 10), 30u);
  EXPECT_EQ(gov::events_to_prune(p, 80, log, 10), 50u);
  EXPECT_EQ(gov::events_to_prune(p, 1000, std::span(log).first(100), 10), 0u);
  // Both parts: the larger count wins.
  auto both = policy(30 * DAY);
  both.size_based = gov::SizeBasedPolicy{149, 0};
  std::vector<gov::PrunableEvent> aged(150, {EventType::MessageSent, 0});
  EXPECT_EQ(gov::events_to_prune(both, 120, aged, 1'000 * DAY), 120u);
}

TEST(PruningPolicyEncoding, JsonCanonicalAndMessagePack) {
  auto p = policy(2'592'000, 30'000, 10'000);
  p.allow_full_history_requests = true;
  auto json = record::to_json_string(p);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"time_based":{"retention_secs":2592000},"size_based":null,)"
            R"("event_type_retention":{"structural_retention_multiplier":30000,"operational_retention_multiplier":10000},)"
            R"("checkpoint_schedule":{"event_interval":1000,"time_interval_secs":3600,"min_events_since_last":10},)"
            R"("allow_full_history_requests":true})");
  auto canon = jcs::to_string(*record::to_json_value(p));
  ASSERT_TRUE(canon);
  EXPECT_EQ(*canon,
            R"({"allow_full_history_requests":true,)"
            R"("checkpoint_schedule":{"event_interval":1000,"min_events_since_last":10,"time_interval_secs":3600},)"
            R"("event_type_retention":{"operational_retention_multiplier":10000,"structural_retention_multiplier":30000},)"
            R"("size_based":null,"time_based":{"retention_secs":2592000}})");
  auto back = record::from_json<gov::PruningPolicy>(*json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);

  auto pos = record::to_msgpack(p, {record::Form::Positional});
  ASSERT_TRUE(pos);
  EXPECT_EQ(util::hex_encode(*pos), "9591ce00278d00c092cd7530cd271093cd03e8cd0e100ac3");
  auto named = record::to_msgpack(p);
  ASSERT_TRUE(named);
  for (const auto& bytes : {*pos, *named}) {
    auto r = record::from_msgpack<gov::PruningPolicy>(bytes);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, p);
  }
}

TEST(PruningPolicyEncoding, ReadingRules) {
  // Named map built from JSON-like pieces in MessagePack.
  auto mp = [](const std::string& hex) { return *util::hex_decode(hex); };
  const std::string retention = "b4" + text_hex_pruning(("event_type_retention")) + "920101";
  const std::string schedule = "b3" + text_hex_pruning(("checkpoint_schedule")) + "93010203";
  const std::string allow = "bb" + text_hex_pruning(("allow_full_history_requests")) + "c2";

  auto no_optionals = record::from_msgpack<gov::PruningPolicy>(mp("83" + retention + schedule + allow));
  ASSERT_TRUE(no_optionals) << no_optionals.error().message;
  EXPECT_FALSE(no_optionals->time_based);
  EXPECT_FALSE(no_optionals->size_based);
  EXPECT_EQ(no_optionals->checkpoint_schedule, (gov::CheckpointSchedule{1, 2, 3}));

  struct Case {
    std::string hex;
    std::string error;
  };
  const Case cases[] = {
      {"82" + retention + allow, "missing field `checkpoint_schedule`"},
      {"94c0c092010193010203", "invalid length 4, expected struct PruningPolicy with 5 elements"},
      {"96c0c092010193010203c2c2", "array had incorrect length, expected 5"},
      {"95c0c092cf000000010000000001" "93010203c2", "invalid value: integer `4294967296`, expected u32"},
      {"95c0c0c40101" "93010203c2", "invalid length 1, expected struct EventTypeRetention with 2 elements"},
      {"c4050000000000", "invalid type: integer `0`, expected struct TimeBasedPolicy"},
      {"a474657874", "invalid type: string \"text\", expected struct PruningPolicy"},
  };
  for (const auto& c : cases) {
    auto r = record::from_msgpack<gov::PruningPolicy>(mp(c.hex));
    ASSERT_FALSE(r) << c.hex;
    EXPECT_EQ(r.error().message, c.error) << c.hex;
  }
  // Byte strings stand for the small records, one field per byte.
  auto bin = record::from_msgpack<gov::PruningPolicy>(mp("95c40105c4020708c4020304c403010203c2"));
  ASSERT_TRUE(bin) << bin.error().message;
  EXPECT_EQ(bin->time_based->retention_secs, 5u);
  EXPECT_EQ(bin->size_based->max_storage_bytes, 8u);
  EXPECT_EQ(bin->event_type_retention.operational_retention_multiplier, 4u);
}
