#include "support/relay_group.h"

#include <future>

namespace qor::runtime::messaging::testing {
namespace {

using Mode = ScriptedTransport::Mode;

std::vector<std::string> texts_delivered_from(const std::vector<RecordingSink::Item>& items,
                                              const std::string& sender) {
  std::vector<std::string> out;
  for (const auto& i : items)
    if (i.sender == sender) out.push_back(i.text);
  return out;
}

std::vector<std::string> numbered(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Three members each send 200 messages in rounds of 50; every member gets
// every other member's messages exactly once and in its order, also when
// each round reaches it shuffled (senders interleaved, each sender's
// messages out of order within the MLS ratchet's tolerance).
TEST(Pipeline, ThreeMembersGetEveryMessageOnceAndInOrder) {
  for (bool shuffled : {false, true}) {
    SCOPED_TRACE(shuffled ? "shuffled" : "in order");
    Group g(3);
    g.announce_all();
    for (std::uint32_t round = 0; round < 4; ++round) {
      for (auto& n : g.nodes)
        for (int i = 0; i < 50; ++i) {
          auto sent = g.send(*n, n->did.substr(8, 6) + std::to_string(round * 50 + i));
          ASSERT_TRUE(sent) << sent.error().to_string();
          EXPECT_EQ(sent->accepted, 2u);
        }
      auto errors = g.pump(shuffled ? std::optional<std::uint32_t>(round + 7) : std::nullopt);
      ASSERT_TRUE(errors.empty()) << errors.front();
    }
    for (auto& receiver : g.nodes) {
      auto got = receiver->sink->take();
      EXPECT_EQ(got.size(), 400u);
      for (auto& sender : g.nodes) {
        if (sender == receiver) continue;
        EXPECT_EQ(texts_delivered_from(got, sender->did), numbered(sender->did.substr(8, 6), 200));
      }
    }
  }
}

// After Carol's removal (MLS commit, her sender key dropped, the others'
// keys rotated) she reads nothing the others send and her messages are refused.
TEST(Pipeline, ARemovedMemberNeitherReadsNorIsHeard) {
  Group g(3);
  auto& alice = *g.nodes[0];
  auto& bob = *g.nodes[1];
  auto& carol = *g.nodes[2];
  g.announce_all();
  ASSERT_TRUE(g.send(carol, "before"));
  ASSERT_TRUE(g.pump().empty());
  EXPECT_EQ(texts_delivered_from(alice.sink->take(), carol.did), std::vector<std::string>{"before"});
  bob.sink->take();

  auto removed = alice.provider->remove_member(g.cid_, carol.did);
  ASSERT_TRUE(removed) << removed.error().to_string();
  auto processed = g.deliver(bob, Group::as_blob(removed->commit));
  ASSERT_TRUE(processed) << processed.error().to_string();
  for (Node* n : {&alice, &bob}) {
    ASSERT_TRUE(g.remove_member(*n, carol.did));
    ASSERT_TRUE(n->provider->remove_member_sender_key(g.cid_, carol.did));
    ASSERT_TRUE(n->provider->rotate_sender_key(g.cid_));
  }
  for (Node* n : {&alice, &bob})
    for (auto& [recipient, blob] : g.sealed_key_messages(*n)) {
      ASSERT_NE(recipient, carol.did);
      auto taken = g.deliver(*g.node(recipient), blob);
      ASSERT_TRUE(taken) << taken.error().to_string();
    }

  ASSERT_TRUE(g.send(alice, "after"));
  auto to_bob = g.hub_->take(bob.local->endpoint());
  ASSERT_EQ(to_bob.size(), 1u);  // nothing is addressed to Carol any more
  EXPECT_EQ(g.hub_->pending(carol.local->endpoint()), 0u);
  auto leaked = g.deliver(carol, to_bob[0].blob);  // even a copy of Bob's does not open for her
  EXPECT_FALSE(leaked);
  ASSERT_TRUE(g.deliver(bob, to_bob[0].blob));
  EXPECT_EQ(texts_delivered_from(bob.sink->take(), alice.did), std::vector<std::string>{"after"});
  EXPECT_TRUE(carol.sink->take().empty());

  // Carol's own state still lists the others: her send goes out, and is refused.
  ASSERT_TRUE(g.send(carol, "still here?"));
  auto errors = g.pump();
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_TRUE(alice.sink->take().empty());
  EXPECT_TRUE(bob.sink->take().empty());
}

// A transport that fails, accepts and then reports failure, or never
// answers: the send fails, its rate-limit token comes back (a bucket of two
// tokens, one spent on the announcement), and what did reach the peer is
// delivered once and in order with what follows.
TEST(Pipeline, FailedSendsGiveEveryReservationBack) {
  struct Case {
    std::string name;
    Mode mode;
    std::string error;
    bool peer_gets_it;
  };
  const std::vector<Case> cases = {
      {"fails", Mode::Fail, "transport operation failed: relay refused the blob", false},
      {"accepts then fails", Mode::AcceptThenFail, "transport operation failed: connection lost after write", true},
      {"never answers", Mode::Hang, "QOR-CTX-2133: transport timeout: send_message exceeded 30s budget for context {}",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Group g(2, [](Group&, const Node&, context::state::ContextSnapshot& s) {
      s.hard_rate_limit_config = protocol::economy::antispam::HardRateLimitConfig{1, 2};
    });
    auto& alice = *g.nodes[0];
    auto& bob = *g.nodes[1];
    g.announce_all();
    alice.transport->set({}, c.mode);
    // The announcements went through this transport already: wait for the
    // send's own call, or the time could move before its budget started.
    const int calls_before = alice.transport->calls;
    auto failing = std::async(std::launch::async, [&] { return g.send(alice, "lost?"); });
    if (c.mode == Mode::Hang) {
      for (int i = 0; i < 20'000 && alice.transport->calls == calls_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(failing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
      g.time->advance(actor::Millis(30'000));
    }
    ASSERT_EQ(failing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = failing.get();
    ASSERT_FALSE(r);
    std::string expected = c.error;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, g.context_id);
    EXPECT_EQ(r.error().to_string(), expected);

    alice.transport->set({}, Mode::Pass);
    auto next = g.send(alice, "next");
    ASSERT_TRUE(next) << next.error().to_string();  // the token came back
    auto spent = g.send(alice, "one too many");
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().to_string(), "QOR-ECON-12090: rate limit exceeded on send: hard rate limit exceeded for sender");

    // The copies a retried hand-off left behind are refused as replays.
    for (const auto& e : g.pump()) EXPECT_NE(e.find("already used or expired"), std::string::npos) << e;
    if (!c.peer_gets_it) {
      // The lost number is a gap: Bob holds "next" until the gap times out.
      EXPECT_TRUE(bob.sink->take().empty());
      g.clock->advance_millis(30'000);
      g.time->advance(actor::Millis(30'000));
    }
    auto want = c.peer_gets_it ? std::vector<std::string>{"lost?", "next"} : std::vector<std::string>{"next"};
    std::vector<std::string> got;
    Group::wait_until([&] {
      for (auto& t : texts_delivered_from(bob.sink->take(), alice.did)) got.push_back(t);
      return got.size() >= want.size();
    });
    EXPECT_EQ(got, want);
    Group::wait_until([&] { return bob.handlers->held(g.context_id) == 0; });
  }
}

// One recipient's refusal is retried; one that keeps refusing is reported
// unreached while the others get the message.
TEST(Pipeline, FanOutRetriesRefusedRecipientsAndReportsTheUnreached) {
  Group g(3);
  auto& alice = *g.nodes[0];
  g.announce_all();
  alice.transport->set({Mode::Fail});
  auto retried = g.send(alice, "retried");
  ASSERT_TRUE(retried) << retried.error().to_string();
  EXPECT_EQ(retried->accepted, 2u);
  EXPECT_TRUE(retried->unreached.empty());

  alice.transport->set({Mode::Pass, Mode::Fail, Mode::Fail, Mode::Fail});
  auto partial = g.send(alice, "partial");
  ASSERT_TRUE(partial) << partial.error().to_string();
  EXPECT_EQ(partial->accepted, 1u);
  ASSERT_EQ(partial->unreached.size(), 1u);
  EXPECT_TRUE(g.pump().empty());
  std::size_t got_partial = 0;
  for (Node* n : {g.nodes[1].get(), g.nodes[2].get()}) {
    auto texts = texts_delivered_from(n->sink->take(), alice.did);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "retried");
    got_partial += texts.size() - 1;
    if (n->pseudonym == partial->unreached[0]) {
      EXPECT_EQ(texts.size(), 1u);
    }
  }
  EXPECT_EQ(got_partial, 1u);
}

// A held message is released by the timer once its gap has waited 30 s,
// without any later message arriving.
TEST(Pipeline, HeldMessagesAreReleasedByTheTimer) {
  Group g(2);
  auto& alice = *g.nodes[0];
  auto& bob = *g.nodes[1];
  g.announce_all();
  for (const char* t : {"one", "two", "three"}) ASSERT_TRUE(g.send(alice, t));
  auto inbox = g.hub_->take(bob.local->endpoint());
  ASSERT_EQ(inbox.size(), 3u);
  ASSERT_TRUE(g.deliver(bob, inbox[0].blob));
  auto held = g.deliver(bob, inbox[2].blob);
  ASSERT_TRUE(held) << held.error().to_string();
  EXPECT_TRUE(std::holds_alternative<outcome::Processed>(*held));
  EXPECT_EQ(bob.handlers->held(g.context_id), 1u);
  EXPECT_EQ(texts_delivered_from(bob.sink->take(), alice.did), std::vector<std::string>{"one"});

  g.clock->advance_millis(30'000);
  g.time->advance(actor::Millis(30'000));
  std::vector<std::string> got;
  Group::wait_until([&] {
    for (auto& t : texts_delivered_from(bob.sink->take(), alice.did)) got.push_back(t);
    return !got.empty();
  });
  EXPECT_EQ(got, std::vector<std::string>{"three"});
  Group::wait_until([&] { return bob.handlers->held(g.context_id) == 0; });
  // The skipped one arrives too late and is refused, not delivered out of order.
  EXPECT_FALSE(g.deliver(bob, inbox[1].blob));
  EXPECT_TRUE(bob.sink->take().empty());
}

}  // namespace
}  // namespace qor::runtime::messaging::testing

namespace qor::runtime::messaging::testing {
namespace {

// The same exchange through the project's relay on loopback: each member
// hands its sealed messages to the relay and reads them from its own
// subscriptions (its own messages coming back are recognised and dropped).
TEST(Pipeline, ThreeMembersThroughARelay) {
  TestRelay relay;
  Group g(3, {}, relay.url());
  g.announce_all();
  for (std::uint32_t round = 0; round < 2; ++round) {
    for (auto& n : g.nodes)
      for (int i = 0; i < 100; ++i) {
        auto sent = g.send(*n, n->did.substr(8, 6) + std::to_string(round * 100 + i));
        ASSERT_TRUE(sent) << sent.error().to_string();
        EXPECT_EQ(sent->accepted, 2u);
      }
    auto errors = g.pump_relay(200);
    ASSERT_TRUE(errors.empty()) << errors.front();
  }
  for (auto& receiver : g.nodes) {
    auto got = receiver->sink->take();
    EXPECT_EQ(got.size(), 400u);
    for (auto& sender : g.nodes)
      if (sender != receiver) {
        EXPECT_EQ(texts_delivered_from(got, sender->did), numbered(sender->did.substr(8, 6), 200));
      }
  }
}

}  // namespace
}  // namespace qor::runtime::messaging::testing

namespace qor::runtime::messaging::testing {
namespace {

// Carol goes down after two rounds and comes back from her store alone (a
// fresh MLS provider, the saved snapshot and crypto state) while the others
// go on sending: every member still gets every other member's 200 messages
// exactly once and in order, those sent while she was down included; what
// she sends after coming back is taken by the others.
TEST(Pipeline, AMemberThatRestartsInTheMiddleMissesNothing) {
  for (bool through_relay : {false, true}) {
    SCOPED_TRACE(through_relay ? "through a relay" : "through the hub");
    std::optional<TestRelay> relay;
    if (through_relay) relay.emplace();
    Group g(3, {}, through_relay ? relay->url() : std::string());
    auto& alice = *g.nodes[0];
    auto& bob = *g.nodes[1];
    auto& carol = *g.nodes[2];
    g.announce_all();
    std::map<const Node*, int> next;
    auto send_50 = [&](Node& n) {
      for (int i = 0; i < 50; ++i) {
        auto sent = g.send(n, n.did.substr(8, 6) + std::to_string(next[&n]++));
        ASSERT_TRUE(sent) << sent.error().to_string();
      }
    };
    auto exchange = [&](std::vector<std::size_t> each) {
      auto errors = through_relay ? g.pump_relay(std::move(each)) : g.pump();
      ASSERT_TRUE(errors.empty()) << errors.front();
    };
    for (int round = 0; round < 2; ++round) {
      for (auto& n : g.nodes) send_50(*n);
      exchange({100, 100, 100});
    }
    g.go_down(carol);
    send_50(alice);
    send_50(bob);
    exchange({50, 50, 0});
    g.come_back(carol);
    if (through_relay) {
      // Everything stored for her comes again: what she had taken before is
      // refused as a replay; what she missed is delivered.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      std::size_t taken = 0;
      while (taken < 303 && std::chrono::steady_clock::now() < give_up)
        for (auto& stream : carol.streams)
          while (auto e = stream->next(std::chrono::milliseconds(20))) {
            auto* env = std::get_if<transport::TransportEvent::Envelope>(&e->value);
            if (!env) continue;
            ++taken;
            if (auto bytes = env->envelope.to_bytes()) (void)g.deliver(carol, std::move(*bytes));
          }
      EXPECT_EQ(taken, 303u);  // 3 announcements, 200 before, 100 while down
    } else {
      exchange({});
    }
    for (int round = 0; round < 2; ++round) {
      for (auto& n : g.nodes)
        if (next[n.get()] < 200) send_50(*n);
      exchange(round == 0 ? std::vector<std::size_t>{100, 100, 100} : std::vector<std::size_t>{50, 50, 0});
    }
    for (auto& receiver : g.nodes) {
      auto got = receiver->sink->take();
      EXPECT_EQ(got.size(), 400u) << receiver->did;
      for (auto& sender : g.nodes)
        if (sender != receiver) {
          EXPECT_EQ(texts_from(got, sender->did), numbered(sender->did.substr(8, 6), 200)) << receiver->did;
        }
    }
  }
}

// What a member held for a gap and the late frames its provider still
// expected are saved with its snapshot: after a restart the missing message
// opens, is delivered, and releases the held one behind it; nothing is
// delivered twice.
TEST(Pipeline, HeldMessagesSurviveARestart) {
  Group g(2);
  auto& alice = *g.nodes[0];
  auto& bob = *g.nodes[1];
  g.announce_all();
  for (const char* t : {"one", "two", "three"}) ASSERT_TRUE(g.send(alice, t));
  auto inbox = g.hub_->take(bob.local->endpoint());
  ASSERT_EQ(inbox.size(), 3u);
  ASSERT_TRUE(g.deliver(bob, inbox[0].blob));
  ASSERT_TRUE(g.deliver(bob, inbox[2].blob));
  EXPECT_EQ(texts_from(bob.sink->take(), alice.did), std::vector<std::string>{"one"});

  g.go_down(bob);
  g.come_back(bob);
  EXPECT_EQ(bob.handlers->held(g.context_id), 0u);  // read back at the first command
  auto late = g.deliver(bob, inbox[1].blob);
  ASSERT_TRUE(late) << late.error().to_string();
  EXPECT_EQ(texts_from(bob.sink->take(), alice.did), (std::vector<std::string>{"two", "three"}));
  for (auto& item : inbox) EXPECT_FALSE(g.deliver(bob, item.blob)) << "taken twice";
  ASSERT_TRUE(g.send(alice, "four"));
  ASSERT_TRUE(g.pump().empty());
  EXPECT_EQ(texts_from(bob.sink->take(), alice.did), std::vector<std::string>{"four"});
  EXPECT_EQ(bob.handlers->held(g.context_id), 0u);
}

}  // namespace
}  // namespace qor::runtime::messaging::testing
