// Silence watching, reliability scoring, cover traffic and profiles.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../transport_client/fixture.h"
#include "common/log.h"
#include "transport/client/cover_traffic.h"
#include "transport/client/heartbeat.h"
#include "transport/client/scoring.h"
#include "transport/manager/manager.h"

namespace {
using namespace client_test;
using Clock = std::chrono::steady_clock;

TEST(HeartbeatMonitor, SilenceThresholdAndReceipts) {
  auto t0 = Clock::time_point{} + std::chrono::hours(1);
  HeartbeatMonitor m{"wss://r", 60s, 4.0, t0, std::nullopt};
  EXPECT_EQ(m.threshold(), std::chrono::duration_cast<Clock::duration>(240s));
  for (auto at : {60s, 120s, 180s, 240s}) EXPECT_FALSE(m.check_suppression(t0 + at)) << at.count();
  auto s = m.check_suppression(t0 + 300s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->silent_since, t0);
  EXPECT_EQ(s->gap, std::chrono::duration_cast<Clock::duration>(60s));
  m.last_received = t0 + 200s;  // the deadline moves to 440 s
  EXPECT_FALSE(m.check_suppression(t0 + 440s));
  EXPECT_TRUE(m.check_suppression(t0 + 441s));
  HeartbeatMonitor mobile{"wss://r", 120s, 2.0, t0, std::nullopt};
  EXPECT_EQ(mobile.threshold(), std::chrono::duration_cast<Clock::duration>(240s));
}

// A relay that answers every keepalive is never suspected: an hour of fake
// time with a receipt at every 30 s PONG and a check every 60 s.
TEST(HeartbeatMonitor, HealthyRelayStaysUnsuppressedForAnHour) {
  auto t0 = Clock::time_point{} + std::chrono::hours(1);
  HeartbeatMonitor healthy{"wss://r", 60s, 4.0, t0, std::nullopt};
  HeartbeatMonitor silent = healthy;
  int signals = 0, silent_signals = 0;
  for (auto t = 30s; t <= 3600s; t += 30s) {
    healthy.last_received = t0 + t;
    if (t.count() % 60 == 0) {
      signals += healthy.check_suppression(t0 + t).has_value();
      silent_signals += silent.check_suppression(t0 + t).has_value();
    }
  }
  EXPECT_EQ(signals, 0);
  EXPECT_EQ(silent_signals, 60 - 4);  // every check after 240 s
}

TEST(HeartbeatMonitor, AdapterRecordsEveryReceiptFromTheRelay) {
  TestRelay relay;
  ClientOptions o = quick_options();
  o.keepalive_interval = 50ms;  // each PING brings a PONG
  auto client = NativeRelayClient::connect_with_bearer(relay.url(), std::nullopt, o);
  ASSERT_TRUE(client);
  auto adapter = NativeRelayAdapter::finalize_connection(*client, TransportProfile::Desktop,
                                                         AdapterTiming{500ms, std::nullopt, std::nullopt});
  auto rx = adapter->take_suppression_rx();
  ASSERT_TRUE(rx);
  EXPECT_FALSE(rx->receive(3000ms));  // threshold 2 s, never crossed
  auto m = adapter->heartbeat_monitor();
  ASSERT_TRUE(m && m->last_received);
  EXPECT_LT(Clock::now() - *m->last_received, 2s);
  adapter.reset();
  // Dropping the adapter ends the task, which closes the channel.
  EXPECT_FALSE(rx->receive(2s));
  EXPECT_TRUE(rx->closed());
}

TEST(HeartbeatMonitor, SilentRelayIsSignalled) {
  ScriptedServer server([](tcp::socket& s, std::atomic<bool>& stop) {
    websocket::stream<tcp::socket&> ws(s);
    boost::system::error_code ec;
    ws.accept(ec);
    beast::flat_buffer buf;
    while (!ec && !stop) ws.read(buf, ec), buf.clear();
  });
  ClientOptions o = quick_options();
  o.keepalive_interval = 50ms;
  auto client = NativeRelayClient::connect_with_bearer(server.url(), std::nullopt, o);
  ASSERT_TRUE(client);
  auto adapter = NativeRelayAdapter::finalize_connection(*client, TransportProfile::Mobile,
                                                         AdapterTiming{100ms, std::nullopt, std::nullopt});
  auto rx = adapter->take_suppression_rx();
  auto signal = rx->receive(10s);
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->relay_url, server.url());
}

TEST(CoverTraffic, PaddingAndPace) {
  EXPECT_EQ(pad_to_bucket({}).size(), 256u);
  util::Bytes b256(256, 1), b257(257, 2);
  EXPECT_EQ(pad_to_bucket(b256), b256);
  auto p = pad_to_bucket(b257);
  ASSERT_EQ(p.size(), 1024u);
  EXPECT_TRUE(std::equal(b257.begin(), b257.end(), p.begin()));
  EXPECT_EQ(pad_to_bucket(util::Bytes(262'144)).size(), 262'144u);
  EXPECT_EQ(pad_to_bucket(util::Bytes(262'145)).size(), 524'288u);
  EXPECT_EQ(pad_to_bucket(util::Bytes(1'048'577)).size(), 2'097'152u);

  CoverTrafficGenerator g(CoverTrafficMode::Standard);
  auto t0 = Clock::time_point{} + std::chrono::hours(1);
  auto first = g.next_action(t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1024u);
  EXPECT_EQ((*first)[0], 0x00);
  EXPECT_FALSE(g.next_action(t0 + 29s));
  EXPECT_TRUE(g.next_action(t0 + 105s));  // 3.5 intervals: missed slots are skipped
  EXPECT_EQ(*g.last_sent(), t0 + 90s);
  CoverTrafficGenerator reduced(CoverTrafficMode::Reduced);
  EXPECT_EQ(reduced.next_action(t0)->size(), 256u);
  EXPECT_FALSE(CoverTrafficGenerator(CoverTrafficMode::Off).next_action(t0));
}

TEST(CoverTraffic, SentWithAProfileOnlyAndStoppedWithTheAdapter) {
  TestRelay relay;
  auto connect_with = [&](std::optional<TransportProfile> profile) {
    auto client = NativeRelayClient::connect_with_bearer(relay.url(), std::nullopt, quick_options());
    EXPECT_TRUE(client);
    return NativeRelayAdapter::finalize_connection(*client, profile, AdapterTiming{std::nullopt, 50ms, 0ms});
  };
  auto desktop = connect_with(TransportProfile::Desktop);
  auto constrained = connect_with(TransportProfile::Constrained);
  auto none = connect_with(std::nullopt);
  EXPECT_FALSE(constrained->take_suppression_rx());
  EXPECT_FALSE(none->heartbeat_monitor());
  for (int i = 0; i < 500 && desktop->cover_traffic_sent() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(desktop->cover_traffic_sent(), 3u);
  EXPECT_EQ(constrained->cover_traffic_sent(), 0u);
  EXPECT_EQ(none->cover_traffic_sent(), 0u);
}

TEST(Scoring, SmoothedUpdates) {
  ScoreTable t;
  update_score(t, "k", ScoreEvent{ScoreEvent::DeliveryFailed{}});
  EXPECT_DOUBLE_EQ(t["k"].delivery_success_rate, 0.7);
  EXPECT_EQ(t["k"].total_sends, 1u);
  EXPECT_EQ(t["k"].total_failures, 1u);
  EXPECT_DOUBLE_EQ(t["k"].deletion_compliance_rate, 1.0);
  update_score(t, "n", ScoreEvent{ScoreEvent::DeliverySucceeded{100}});
  EXPECT_EQ(t["n"].average_latency_ms, 30u);
  EXPECT_DOUBLE_EQ(t["n"].delivery_success_rate, 1.0);
  update_score(t, "n", ScoreEvent{ScoreEvent::DeletionIgnored{}});
  EXPECT_DOUBLE_EQ(t["n"].deletion_compliance_rate, 0.7);
}

TEST(Profile, FromTheEnvironment) {
  auto sink = std::make_shared<qor::log::MemorySink>();
  qor::log::set_sink(sink);
  struct Case {
    const char* value;
    TransportProfile expected;
    bool warned;
  };
  for (const auto& c : std::vector<Case>{{nullptr, TransportProfile::Desktop, false},
                                         {"CONSTRAINED", TransportProfile::Constrained, false},
                                         {"Desktop", TransportProfile::Desktop, false},
                                         {"server", TransportProfile::Server, false},
                                         {"mobile\n", TransportProfile::Desktop, true},
                                         {" mobile", TransportProfile::Desktop, true},
                                         {"", TransportProfile::Desktop, true}}) {
    if (c.value) {
      ::setenv("QOR_TRANSPORT_PROFILE", c.value, 1);
    } else {
      ::unsetenv("QOR_TRANSPORT_PROFILE");
    }
    auto profile_entries = [&] {
      std::vector<qor::log::MemorySink::Entry> out;
      for (auto& e : sink->entries())
        if (e.target == "qor_transport::profile") out.push_back(e);
      return out;
    };
    auto before = profile_entries().size();
    EXPECT_EQ(platform_default(), c.expected) << (c.value ? c.value : "(unset)");
    auto entries = profile_entries();
    ASSERT_EQ(entries.size() - before, c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(std::get<std::string>(entries.back().fields[0].value), c.value);
    }
  }
  ::unsetenv("QOR_TRANSPORT_PROFILE");
  qor::log::set_sink(nullptr);
  EXPECT_EQ(settings(TransportProfile::Constrained).max_connections, 2u);
  EXPECT_EQ(settings(TransportProfile::Mobile).min_relays, 2u);
}

}  // namespace
