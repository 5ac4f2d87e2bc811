// The transport slot and the re-dial of pending relays on resume.
#include <gtest/gtest.h>

#include "../transport_client/fixture.h"
#include "common/log.h"
#include "transport/manager/slot.h"

namespace {
using namespace client_test;
using Clock = std::chrono::steady_clock;

std::shared_ptr<std::atomic<bool>> token() { return std::make_shared<std::atomic<bool>>(false); }

RedialOptions quick_redial(std::chrono::milliseconds dial = 5000ms) {
  RedialOptions o;
  o.dial_timeout = dial;
  o.client = quick_options();
  return o;
}

// Accepts TCP and never answers the handshake.
ScriptedServer::Behaviour mute() {
  return [](tcp::socket&, std::atomic<bool>& stop) {
    while (!stop) std::this_thread::sleep_for(10ms);
  };
}

TEST(TransportSlot, LockRules) {
  TransportSlot slot;
  auto count = [](const TransportManager& m) { return m.adapter_count(); };
  EXPECT_EQ(slot.with_transport(count).error().to_string(), "transport not initialized — call transport_connect first");
  EXPECT_FALSE(slot.has_transport());
  ASSERT_TRUE(slot.set_transport(std::make_shared<TransportManager>()));
  EXPECT_EQ(*slot.with_transport(count), 0u);
  {
    auto copy = slot.get_transport_arc();
    ASSERT_TRUE(copy && *copy);
    EXPECT_EQ(slot.with_transport_mut([](TransportManager&) { return 1; }).error().to_string(),
              "transport is busy — try again later");
  }
  EXPECT_EQ(*slot.with_transport_mut([](TransportManager&) { return 1; }), 1);
  slot.set_suspended(true);
  auto refused = slot.set_transport(std::make_shared<TransportManager>());
  EXPECT_EQ(refused.error().to_string(),
            "transport operation rejected: bridge instance is suspended — call resume() before setting transport");
  slot.set_suspended(false);
  ASSERT_TRUE(slot.clear_transport());
  ASSERT_TRUE(slot.clear_transport());
  EXPECT_FALSE(slot.has_transport());

  slot.add_relay_url("wss://a");
  slot.add_relay_url("wss://a");
  EXPECT_EQ(slot.pending_relay_urls().size(), 1u);
  slot.set_shut_down();
  slot.add_relay_url("wss://b");
  EXPECT_EQ(slot.pending_relay_urls(), std::set<std::string>{"wss://a"});
  EXPECT_EQ(reconnect_transport_if_pending(slot, token()).error().to_string(),
            "bridge instance has been permanently shut down");
}

TEST(RelayRedial, NothingPendingTouchesNothing) {
  TransportSlot slot;
  auto existing = std::make_shared<TransportManager>();
  ASSERT_TRUE(slot.set_transport(existing));
  EXPECT_TRUE(reconnect_transport_if_pending(slot, token()));
  EXPECT_EQ(*slot.get_transport_arc(), existing);
}

TEST(RelayRedial, PartialSuccessInUrlOrder) {
  TestRelay relay;
  TransportSlot slot;
  std::string good = relay.url() + "/";
  std::string refused = "ws://127.0.0.1:1/";        // sorts before the relay's URL
  std::string remote = "ws://relay.example.com/";  // plaintext to a remote host: refused by the URL rule
  for (auto u : {remote, good, refused}) slot.add_relay_url(u);
  auto sink = std::make_shared<qor::log::MemorySink>();
  qor::log::set_sink(sink);
  auto r = reconnect_transport_if_pending(slot, token(), quick_redial());
  qor::log::set_sink(nullptr);
  ASSERT_TRUE(r) << r.error().to_string();
  auto manager = *slot.get_transport_arc();
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->adapter_count(), 1u);
  EXPECT_EQ(manager->relay_url(0), good);
  bool partial = false;
  for (auto& e : sink->entries())
    if (e.message.find("partial success") != std::string::npos) {
      partial = true;
      EXPECT_EQ(std::get<std::string>(e.fields[0].value).rfind("resume transport reconnect failed for " + refused, 0),
                0u);
      EXPECT_EQ(std::get<std::uint64_t>(e.fields[1].value), 1u);
    }
  EXPECT_TRUE(partial);
  // Failed URLs stay pending for the next resume.
  EXPECT_EQ(slot.pending_relay_urls().size(), 3u);
}

TEST(RelayRedial, EveryDialBoundedAndInParallel) {
  ScriptedServer a(mute()), b(mute()), c(mute());
  TransportSlot slot;
  for (auto* s : {&a, &b, &c}) slot.add_relay_url(s->url());
  auto start = Clock::now();
  auto r = reconnect_transport_if_pending(slot, token(), quick_redial(1000ms));
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  std::string first = std::min({a.url(), b.url(), c.url()});
  EXPECT_EQ(r.error().to_string(), "resume transport reconnect failed for " + first + ": connect timeout after 1s");
  EXPECT_LT(took, 2500ms);  // one time-out, not three
  EXPECT_FALSE(slot.has_transport());
}

TEST(RelayRedial, CancelledWhileDialling) {
  ScriptedServer a(mute());
  TestRelay relay;
  TransportSlot slot;
  slot.add_relay_url(a.url());
  slot.add_relay_url(relay.url());
  auto cancel = token();
  std::thread suspender([cancel] {
    std::this_thread::sleep_for(150ms);
    cancel->store(true);
  });
  auto r = reconnect_transport_if_pending(slot, cancel, quick_redial(3s));
  suspender.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "resume transport reconnect failed for : reconnect suspended during reconnect — caller invoked "
            "suspend()/shutdown() while dials were in flight");
  EXPECT_FALSE(slot.has_transport());
}

TEST(RelayRedial, AllConnect) {
  TestRelay one, two;
  TransportSlot slot;
  slot.add_relay_url(two.url());
  slot.add_relay_url(one.url());
  ASSERT_TRUE(reconnect_transport_if_pending(slot, token(), quick_redial()));
  auto manager = *slot.get_transport_arc();
  ASSERT_EQ(manager->adapter_count(), 2u);
  EXPECT_LT(manager->relay_url(0), manager->relay_url(1));
  EXPECT_TRUE(manager->send(envelope(rid(1), {1})));
}

}  // namespace
