#include "runtime/context/state/staged.h"

#include <gtest/gtest.h>

#include "msgpack/writer.h"

namespace qor::runtime::context::state {
namespace {

template <class T>
std::string read_error_staged(const util::Bytes& b) {
  auto r = record::from_msgpack<T>(b);
  return r ? std::string("<read>") : r.error().message;
}

MigrationState migration() {
  MigrationState m;
  m.destination_context_id = std::string(64, 'c');
  m.reason = "moving";
  m.grace_period_end = 1'000'000;
  m.auto_invite = true;
  m.proposal_id.fill(0xab);
  return m;
}

TEST(StagedRecords, RoundTripBothForms) {
  PendingCeilingModification c;
  c.new_capabilities = {protocol::context::roles::Capability(protocol::context::roles::capability::MessagesRead{}),
                        protocol::context::roles::Capability(protocol::context::roles::capability::MessagesRead{})};
  c.notified_at = 10;
  c.effective_at = 10 + CEILING_NOTICE_SECS;
  c.observed_at = 12;
  c.proposal_id[0] = 9;
  VelocityTrackerSnapshot v{60, {{"did:dht:a", {1, 2, 3}}, {"did:dht:b", {}}}};
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    EXPECT_EQ(record::from_msgpack<MigrationState>(*record::to_msgpack(migration(), {form})).value(), migration());
    EXPECT_EQ(record::from_msgpack<PendingCeilingModification>(*record::to_msgpack(c, {form})).value(), c);
    EXPECT_EQ(record::from_msgpack<VelocityTrackerSnapshot>(*record::to_msgpack(v, {form})).value(), v);
  }
  auto named = *record::to_msgpack(migration());
  EXPECT_EQ(named[0], 0x85);
  EXPECT_EQ(record::to_msgpack(v, {record::Form::Positional})->front(), 0x92);
}

// A MigrationState map of the given entries (value writers).
util::Bytes migration_map(const std::vector<std::pair<std::function<void(msgpack::Writer&)>,
                                                      std::function<void(msgpack::Writer&)>>>& entries) {
  msgpack::Writer w;
  w.map_header(entries.size());
  for (const auto& [k, v] : entries) {
    k(w);
    v(w);
  }
  return w.take();
}
auto key(std::string s) { return [s](msgpack::Writer& w) { w.str(s); }; }
auto u(std::uint64_t n) { return [n](msgpack::Writer& w) { w.uint(n); }; }
auto staged_text(std::string s) { return [s](msgpack::Writer& w) { w.str(s); }; }
auto id32 = [](msgpack::Writer& w) {
  w.array_header(32);
  for (int i = 0; i < 32; ++i) w.uint(200);
};

TEST(StagedRecords, MapReadingRules) {
  auto full = [](std::function<void(msgpack::Writer&)> grace, std::function<void(msgpack::Writer&)> pid) {
    return migration_map({{key("auto_invite"), [](auto& w) { w.boolean(false); }},
                          {key("proposal_id"), pid},
                          {key("grace_period_end"), grace},
                          {key("destination_context_id"), staged_text("d")},
                          {key("reason"), staged_text("r")}});
  };
  auto m = record::from_msgpack<MigrationState>(full(u(5), id32)).value();
  EXPECT_EQ(m.grace_period_end, 5u);
  EXPECT_EQ(m.proposal_id[31], 200);
  auto bin_id = record::from_msgpack<MigrationState>(full(u(5), [](auto& w) { w.bin(util::Bytes(32, 200)); })).value();
  EXPECT_EQ(bin_id, m);
  EXPECT_NE(read_error_staged<MigrationState>(full(u(5), [](auto& w) { w.bin(util::Bytes(31, 1)); })), "<read>");
  EXPECT_NE(read_error_staged<MigrationState>(full(u(5), [](auto& w) {
              w.array_header(32);
              for (int i = 0; i < 31; ++i) w.uint(0);
              w.uint(256);
            })),
            "<read>");
  EXPECT_NE(read_error_staged<MigrationState>(full([](auto& w) { w.sint(-1); }, id32)), "<read>");
  EXPECT_NE(read_error_staged<MigrationState>(full([](auto& w) { w.f64(1.5); }, id32)), "<read>");
  EXPECT_NE(read_error_staged<MigrationState>(full([](auto& w) { w.nil(); }, id32)), "<read>");

  EXPECT_EQ(read_error_staged<MigrationState>(migration_map({{key("destination_context_id"), staged_text("d")},
                                                      {key("Reason"), staged_text("r")},
                                                      {u(2), u(7)},
                                                      {u(5), staged_text("skipped")},
                                                      {key("auto_invite"), [](auto& w) { w.boolean(true); }},
                                                      {key("proposal_id"), id32}})),
            "missing field `reason`");
  EXPECT_EQ(read_error_staged<MigrationState>(migration_map({{key("destination_context_id"), staged_text("d")},
                                                      {key("grace_period_end"), u(1)},
                                                      {key("auto_invite"), [](auto& w) { w.boolean(true); }}})),
            "missing field `reason`");
  EXPECT_EQ(read_error_staged<MigrationState>(migration_map({{key("reason"), staged_text("a")}, {key("reason"), staged_text("a")}})),
            "duplicate field `reason`");
  EXPECT_EQ(read_error_staged<MigrationState>(migration_map({{[](auto& w) { w.sint(-1); }, u(1)}})).substr(0, 13),
            "invalid type:");
  EXPECT_EQ(read_error_staged<VelocityTrackerSnapshot>(migration_map({{key("entries"), [](auto& w) { w.map_header(0); }}})),
            "missing field `window_secs`");
  // Key 1 sets entries, key 2 is skipped; a repeated sender keeps the later list.
  auto v = record::from_msgpack<VelocityTrackerSnapshot>(migration_map(
               {{u(0), u(60)},
                {u(2), u(9)},
                {u(1), [](auto& w) {
                   w.map_header(2);
                   w.str("did:dht:a"); w.array_header(1); w.uint(1);
                   w.str("did:dht:a"); w.array_header(1); w.uint(2);
                 }}}))
               .value();
  EXPECT_EQ(v.entries.at("did:dht:a"), std::vector<std::uint64_t>{2});
}

TEST(StagedRecords, ArrayAndPlaceRules) {
  auto arr = [](int n) {
    msgpack::Writer w;
    w.array_header(n);
    if (n > 0) w.array_header(0);
    for (int i = 1; i < 4 && i < n; ++i) w.uint(i);
    if (n > 4) id32(w);
    for (int i = 5; i < n; ++i) w.uint(0);
    return w.take();
  };
  EXPECT_TRUE(record::from_msgpack<PendingCeilingModification>(arr(5)));
  EXPECT_EQ(read_error_staged<PendingCeilingModification>(arr(4)),
            "invalid length 4, expected struct PendingCeilingModification with 5 elements");
  EXPECT_EQ(read_error_staged<PendingCeilingModification>(arr(0)),
            "invalid length 0, expected struct PendingCeilingModification with 5 elements");
  EXPECT_EQ(read_error_staged<PendingCeilingModification>(arr(6)), "array had incorrect length, expected 5");
  EXPECT_EQ(read_error_staged<VelocityTrackerSnapshot>({0x91, 0x3c}),
            "invalid length 1, expected struct VelocityTrackerSnapshot with 2 elements");
  for (const util::Bytes& place : {util::Bytes{0xc0}, util::Bytes{0xa1, 'x'}, util::Bytes{0xc4, 0x01, 0x05},
                                   util::Bytes{0x07}}) {
    EXPECT_NE(read_error_staged<MigrationState>(place), "<read>");
    EXPECT_NE(read_error_staged<PendingEconomicPolicyChange>(place), "<read>");
  }
  EXPECT_EQ(read_error_staged<MigrationState>({0xc0}), "invalid type: unit value, expected struct MigrationState");
}

TEST(StagedRecords, EffectiveTime) {
  struct Case { std::uint64_t effective, observed, now; bool ceiling, want; };
  const std::uint64_t MAX = UINT64_MAX;
  const Case cases[] = {
      {1000, 500, 259'699, true, false},
      {1000, 500, 259'700, true, true},
      {300'000, 0, 299'999, true, false},
      {300'000, 0, 300'000, true, true},
      {1'000'259'200, 1'000'100'000, 1'000'259'200, true, false},
      {1'000'259'200, 1'000'100'000, 1'000'359'200, true, true},
      {1'000'086'400, 1'000'000'000, 1'000'086'400, false, true},
      {1'000'086'400, 1'000'050'000, 1'000'136'399, false, false},
      {1'000'086'400, 1'000'050'000, 1'000'136'400, false, true},
      {0, MAX - 10, MAX - 1, false, false},
      {0, MAX - 10, MAX, false, true},
  };
  for (const auto& c : cases) {
    bool got;
    if (c.ceiling) {
      PendingCeilingModification m;
      m.effective_at = c.effective;
      m.observed_at = c.observed;
      got = m.is_effective(c.now);
    } else {
      PendingEconomicPolicyChange m;
      m.effective_at = c.effective;
      m.observed_at = c.observed;
      got = m.is_effective(c.now);
    }
    EXPECT_EQ(got, c.want) << c.effective << " " << c.observed << " " << c.now;
  }
}

TEST(StagedRecords, MigrationJson) {
  EXPECT_EQ(migration_state_json(migration()),
            "{\"destination_context_id\":\"" + std::string(64, 'c') +
                "\",\"reason\":\"moving\",\"grace_period_end\":1000000,\"auto_invite\":true,\"proposal_id\":\"" +
                [] { std::string s; for (int i = 0; i < 32; ++i) s += "ab"; return s; }() + "\"}");
}

TEST(VelocityRestore, FixedWindowAndSkew) {
  const std::uint64_t now = 10'000;
  auto restore = [&](std::vector<std::uint64_t> times, std::uint64_t window = 3600) {
    return restore_velocity_tracker(VelocityTrackerSnapshot{window, {{"did:dht:a", std::move(times)}}}, now,
                                    VelocityRestoreSource::Restore);
  };
  auto ok = restore({now - 66, now - 65, now + 5});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->window_secs(), 60u);
  EXPECT_EQ(ok->snapshot_entries().at("did:dht:a"), (std::vector<std::uint64_t>{now - 65, now + 5}));
  auto future = restore({now + 6});
  ASSERT_FALSE(future);
  EXPECT_EQ(future.error().to_string().rfind("persistence failed: restore: velocity snapshot validation failed: ", 0), 0u);
  EXPECT_TRUE(restore(std::vector<std::uint64_t>(4096, now)));
  EXPECT_FALSE(restore(std::vector<std::uint64_t>(4097, now)));
  auto imported = restore_velocity_tracker(VelocityTrackerSnapshot{60, {{"x", {now + 100}}}}, now,
                                           VelocityRestoreSource::Import);
  EXPECT_EQ(imported.error().to_string().rfind("persistence failed: import: velocity snapshot validation failed: ", 0),
            0u);
  auto none = restore_velocity_tracker(std::nullopt, now, VelocityRestoreSource::Restore);
  EXPECT_EQ(none->window_secs(), 60u);
  EXPECT_TRUE(none->snapshot_entries().empty());
}

}  // namespace
}  // namespace qor::runtime::context::state
