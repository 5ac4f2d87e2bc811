#include "support/relay_group.h"

#include "runtime/context/messages.h"

namespace qor::runtime::messaging::testing {
namespace {

// The receive order saved with the crypto state reads back as it was; a
// saved order that cannot be what this side wrote is refused whole.
TEST(ReceiveOrderRecord, ReadsBackAsSavedAndRefusesWhatItCannotHaveWritten) {
  namespace v = protocol::envelope::validation;
  auto held = [](std::uint64_t seq, std::string envelope_sender, std::string sender) {
    protocol::envelope::inner::InnerEnvelope e;
    e.context_id = std::string(64, 'a');
    e.sender_did = std::move(envelope_sender);
    e.sequence = seq;
    e.timestamp = 1'700'000'000'000 + seq;
    return v::BufferedMessage{std::move(e), std::move(sender), util::Bytes{std::uint8_t(seq)}, 5'000 + seq};
  };
  ReceiveOrder order;
  order.tracker.advance(std::string(64, 'a'), "did:key:alice", 2, 1'700'000'000'002);
  ASSERT_FALSE(order.buffer.buffer(held(4, "did:key:alice", "did:key:alice")));
  ASSERT_FALSE(order.buffer.buffer(held(6, "did:key:alice", "did:key:alice")));
  auto saved = save_receive_order(order);
  ASSERT_TRUE(saved) << saved.error().to_string();
  auto back = load_receive_order(*saved);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->tracker.expected_sequence(std::string(64, 'a'), "did:key:alice"), 3u);
  EXPECT_EQ(back->holding, (std::set<std::string, std::less<>>{"did:key:alice"}));
  auto released = back->buffer.drain_timed_out(5'004 + 30'000, back->tracker);
  ASSERT_EQ(released.size(), 1u);
  ASSERT_EQ(released[0].messages.size(), 2u);
  EXPECT_EQ(released[0].messages[1].envelope.sequence, 6u);
  EXPECT_EQ(released[0].messages[1].plaintext, util::Bytes{6});
  EXPECT_EQ(released[0].messages[1].received_at_ms, 5'006u);
  EXPECT_TRUE(load_receive_order({}));  // nothing saved yet: an empty order

  ReceiveOrder mismatched;
  ASSERT_FALSE(mismatched.buffer.buffer(held(4, "did:key:mallory", "did:key:alice")));
  ReceiveOrder overfull;
  overfull.buffer = v::ReorderBuffer(200, 30'000);
  for (std::uint64_t seq = 2; seq <= 102; ++seq) ASSERT_FALSE(overfull.buffer.buffer(held(seq, "did:key:alice", "did:key:alice")));
  const std::vector<std::pair<std::string, util::Bytes>> refused = {
      {"saved receive order unreadable", util::Bytes{0xc1}},
      {"saved receive order unreadable", util::Bytes(saved->begin(), saved->end() - 1)},
      {"under did:key:alice", *save_receive_order(mismatched)},
      {"than a sender may have held", *save_receive_order(overfull)},
  };
  for (const auto& [want, bytes] : refused) {
    auto r = load_receive_order(bytes);
    ASSERT_FALSE(r) << want;
    EXPECT_NE(r.error().to_string().find(want), std::string::npos) << r.error().to_string();
  }
}

std::vector<std::string> event_kinds(const std::vector<protocol::context::ContextEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(protocol::context::kind_name(e));
  return out;
}

// What the roads did reaches the context's event queue in order: sends,
// announcements, deliveries (released ones included) and the gap that was
// given up; a drain empties it; a degraded-mode report is queued only when asked.
TEST(Messaging, TheContextsEventsAreQueuedInOrderAndDrained) {
  namespace ev = protocol::context::event;
  Group g(2);
  auto& alice = *g.nodes[0];
  auto& bob = *g.nodes[1];
  g.announce_all();
  for (const char* t : {"a1", "a2", "a3", "a4", "a5"}) ASSERT_TRUE(g.send(alice, t));
  auto inbox = g.hub_->take(bob.local->endpoint());
  ASSERT_EQ(inbox.size(), 5u);
  for (int i : {0, 2, 1, 4}) ASSERT_TRUE(g.deliver(bob, inbox[i].blob)) << i;  // a4 never comes
  g.clock->advance_millis(30'000);
  auto released = g.release(bob);
  ASSERT_TRUE(released) << released.error().to_string();
  EXPECT_EQ(*released, 1u);

  auto events = g.drain_events(bob);
  ASSERT_TRUE(events) << events.error().to_string();
  EXPECT_EQ(event_kinds(*events),
            (std::vector<std::string>{"PseudonymAnnounced", "MessageReceived", "MessageReceived", "MessageReceived",
                                      "SequenceGapDetected", "MessageReceived"}));
  const auto& announced = std::get<ev::PseudonymAnnounced>((*events)[0]);
  EXPECT_EQ(announced.member_did.as_str(), alice.did);
  EXPECT_EQ(announced.pseudonym, alice.pseudonym);
  const auto& gap = std::get<ev::SequenceGapDetected>((*events)[4]);
  EXPECT_EQ(gap.expected_sequence, 5u);  // the announcement took 1
  EXPECT_EQ(gap.first_delivered_sequence, 6u);
  EXPECT_EQ(gap.reason, "Timeout");
  EXPECT_EQ(std::get<ev::MessageReceived>((*events)[5]).payload, (util::Bytes{'a', '5'}));
  auto again = g.drain_events(bob);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());

  auto sent = g.drain_events(alice);
  ASSERT_TRUE(sent);
  EXPECT_EQ(event_kinds(*sent), (std::vector<std::string>{"PseudonymAnnounced", "MessageSent", "MessageSent",
                                                          "MessageSent", "MessageSent", "MessageSent"}));
  ASSERT_EQ(sent->size(), 6u);
  const auto& first = std::get<ev::MessageSent>((*sent)[1]);
  EXPECT_EQ(first.sequence_number, 2u);
  EXPECT_EQ(first.payload, (util::Bytes{'a', '1'}));

  for (bool report : {false, true}) {
    command::ReportDegradedMode c;
    c.report = report;
    c.local_minor = 2;
    c.remote_minor = 1;
    c.unsupported_features = {"tiered-relays"};
    auto [tx, rx] = actor::make_reply<Result<void>>();
    c.reply = std::move(tx);
    ASSERT_TRUE(g.command(bob, std::move(c), rx));
  }
  auto degraded = g.drain_events(bob);
  ASSERT_TRUE(degraded);
  ASSERT_EQ(degraded->size(), 1u);
  const auto& d = std::get<ev::DegradedMode>(degraded->front());
  EXPECT_EQ(d.context_id, g.context_id);
  EXPECT_EQ(d.local_version, (protocol::context::event::Version{1, 2}));
  EXPECT_EQ(d.remote_version, (protocol::context::event::Version{1, 1}));
  EXPECT_EQ(d.unsupported_features, std::vector<std::string>{"tiered-relays"});
}

// A heartbeat reaches the peer as such and takes no sequence number: the
// message after it is delivered at once, not held for a gap.
TEST(Messaging, AHeartbeatOpensNoGap) {
  Group g(2);
  auto& alice = *g.nodes[0];
  auto& bob = *g.nodes[1];
  g.announce_all();
  ASSERT_TRUE(g.heartbeat(alice));
  ASSERT_TRUE(g.send(alice, "after"));
  auto inbox = g.hub_->take(bob.local->endpoint());
  ASSERT_EQ(inbox.size(), 2u);
  auto beat = g.deliver(bob, inbox[0].blob);
  ASSERT_TRUE(beat) << beat.error().to_string();
  EXPECT_TRUE(std::holds_alternative<outcome::HeartbeatReceived>(*beat));
  auto after = g.deliver(bob, inbox[1].blob);
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_TRUE(std::holds_alternative<outcome::Delivered>(*after));
  EXPECT_EQ(bob.handlers->held(g.context_id), 0u);
}

TEST(Messaging, TwoMembersExchangeMessagesAfterAnnouncing) {
  Group g(2);
  auto& alice = *g.nodes[0];
  auto& bob = *g.nodes[1];
  // Before any announcement nobody can be addressed: the send is refused and
  // gives its sequence number back.
  auto early = g.send(alice, "too early");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().to_string(),
            "QOR-CTX-2095: pseudonym registry empty for context '" + g.context_id +
                "' (member_count=2) \u2014 peers have not announced routing IDs; app-data send aborted to avoid "
                "silent drop");

  g.announce_all();
  for (int i = 1; i <= 3; ++i) {
    auto a = g.send(alice, "a" + std::to_string(i));
    ASSERT_TRUE(a) << a.error().to_string();
    // The announcement took number 1, the refused send none.
    EXPECT_EQ(a->sequence, static_cast<std::uint64_t>(i + 1));
    EXPECT_EQ(a->accepted, 1u);
    ASSERT_TRUE(g.send(bob, "b" + std::to_string(i)));
  }
  EXPECT_TRUE(g.pump().empty());
  EXPECT_EQ(sink_texts_from(bob.sink->take(), alice.did), (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(sink_texts_from(alice.sink->take(), bob.did), (std::vector<std::string>{"b1", "b2", "b3"}));
}

TEST(Messaging, ADeliveredBlobIsNeverDeliveredTwice) {
  Group g(2);
  auto& alice = *g.nodes[0];
  auto& bob = *g.nodes[1];
  g.announce_all();
  ASSERT_TRUE(g.send(alice, "once"));
  auto inbox = g.hub_->take(bob.local->endpoint());
  ASSERT_EQ(inbox.size(), 1u);
  auto first = g.deliver(bob, inbox[0].blob);
  ASSERT_TRUE(first) << first.error().to_string();
  auto* delivered = std::get_if<outcome::Delivered>(&*first);
  ASSERT_NE(delivered, nullptr);
  EXPECT_EQ(delivered->sender_did, alice.did);
  EXPECT_EQ(std::string(delivered->payload.begin(), delivered->payload.end()), "once");
  EXPECT_FALSE(g.deliver(bob, inbox[0].blob));
  EXPECT_EQ(bob.sink->take().size(), 1u);
  // The relay's echo of Alice's own message, however addressed, is dropped
  // before anyone tries to open it: taken, nothing delivered.
  auto echo = g.deliver(alice, inbox[0].blob);
  ASSERT_TRUE(echo) << echo.error().to_string();
  EXPECT_TRUE(std::holds_alternative<outcome::Processed>(*echo));
  EXPECT_TRUE(alice.sink->take().empty());
}

// Refusals of the send road, each before anything is charged: the sender's
// next good send still gets the next sequence number.
TEST(Messaging, RefusedSendsTakeNothing) {
  namespace cap = protocol::context::roles::capability;
  using protocol::context::roles::Capability;
  struct Case {
    std::string name;
    std::function<void(Group&, SendRequest&)> setup;
    std::string error;  // with "{}" for the sender's DID
  };
  const std::vector<Case> cases = {
      {"no signing key", [](Group&, SendRequest& r) { r.signing_key.reset(); },
       "crypto operation failed: signing key required for send"},
      {"an identity this instance does not hold",
       [](Group& g, SendRequest& r) { r.sender_did = g.nodes[1]->did; },
       "permission denied: sender {other} is not an identity held by this instance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Group g(2);
    auto& alice = *g.nodes[0];
    g.announce_all();
    command::SendMessage cmd;
    cmd.request.sender_did = alice.did;
    cmd.request.payload = {1};
    cmd.request.signing_key = alice.seed;
    c.setup(g, cmd.request);
    auto [tx, rx] = actor::make_reply<Result<SendOutcome>>();
    cmd.reply = std::move(tx);
    auto r = g.ask<SendOutcome>(alice, make_command(g.context_id, std::move(cmd)), rx);
    ASSERT_FALSE(r);
    std::string expected = c.error;
    if (auto at = expected.find("{other}"); at != std::string::npos) expected.replace(at, 7, g.nodes[1]->did);
    EXPECT_EQ(r.error().to_string(), expected);
    auto next = g.send(alice, "after");
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_EQ(next->sequence, 2u);
  }
}

// A member without "messages:write" is refused when it sends and, when only
// the receiving end knows it, when its message arrives; its own pseudonym
// announcement passes both ends.
TEST(Messaging, WriteCapabilityIsCheckedOnBothEnds) {
  namespace cap = protocol::context::roles::capability;
  using protocol::context::roles::Capability;
  static const Capability write{cap::MessagesWrite{}};
  struct Case {
    std::string name;
    bool suspend;  // else a role without the capability
    std::string detail;
  };
  for (const auto& c : std::vector<Case>{{"suspended", true, " write access has been revoked"},
                                         {"never granted", false, " does not have messages:write capability"}}) {
    SCOPED_TRACE(c.name);
    // Only Alice's snapshot restricts Bob.
    Group g(2, [&](Group& grp, const Node& self, context::state::ContextSnapshot& s) {
      if (&self != grp.nodes[0].get()) return;
      const auto& bob_did = grp.nodes[1]->did;
      if (c.suspend)
        s.role_state.suspend_capabilities(bob_did, std::span<const Capability>(&write, 1));
      else
        ASSERT_TRUE(s.role_state.system_assign_role(bob_did, "observer", *grp.clock));
    });
    auto& alice = *g.nodes[0];
    auto& bob = *g.nodes[1];
    g.announce_all();  // Bob's announcement is his own: accepted
    ASSERT_TRUE(g.send(bob, "hello"));
    auto errors = g.pump();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], alice.did + ": permission denied: member " + bob.did + c.detail);
    EXPECT_TRUE(alice.sink->take().empty());
  }
  // The sending end refuses too.
  Group g(2, [](Group& grp, const Node&, context::state::ContextSnapshot& s) {
    s.role_state.suspend_capabilities(grp.nodes[1]->did, std::span<const Capability>(&write, 1));
  });
  g.announce_all();
  auto refused = g.send(*g.nodes[1], "hello");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "permission denied: member " + g.nodes[1]->did + " write access has been revoked");
}

}  // namespace
}  // namespace qor::runtime::messaging::testing
