#include "protocol/consequence/evaluation.h"

#include <gtest/gtest.h>

#include "msgpack/writer.h"

namespace qor::protocol::trust::consequence {
namespace {

namespace ce = context::event;
using T = EventType;

const std::string M = "did:key:member";
const std::string O = "did:key:other";

Event ev(T type, std::string actor, std::uint64_t ts, util::Bytes payload = {}, std::uint64_t seq = 0) {
  Event e;
  e.event_type = type;
  e.actor_did = std::move(actor);
  e.timestamp = ts;
  e.sequence = seq;
  e.payload.data = std::move(payload);
  e.signature = {1, 2, 3};
  e.prev_hash.fill(9);
  return e;
}
util::Bytes text(std::string_view s) { return util::Bytes(s.begin(), s.end()); }
util::Bytes about(std::string_view did) {  // [did, 7]
  msgpack::Writer w;
  w.array_header(2), w.str(did), w.uint(7);
  return w.take();
}
util::Bytes join(util::Bytes a, const util::Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
util::Bytes json_about(std::string_view did) { return text(R"({"rule_index":0,"target_did":")" + std::string(did) + "\"}"); }

ConsequenceRule rule(ConsequenceTrigger t, std::uint64_t threshold, std::uint64_t secs, std::uint32_t nanos = 0) {
  return {std::move(t), action::Enforcement{{severity::SuspendAccess{}}}, threshold, {secs, nanos}};
}

// Evidence timestamps of the one rule, or nothing when it did not fire.
std::optional<std::vector<std::uint64_t>> fired_at(const ConsequenceRule& r, const std::vector<Event>& events,
                                                  std::string_view member, std::uint64_t now, std::uint64_t log_time) {
  auto out = evaluate_consequence_rules(std::span(&r, 1), events, member, now, log_time);
  if (out.empty()) return std::nullopt;
  std::vector<std::uint64_t> ts;
  for (const auto& e : out[0].evidence) ts.push_back(e.timestamp);
  return ts;
}
using TS = std::vector<std::uint64_t>;

TEST(ConsequenceEvaluation, WindowsAndReferenceTimes) {
  const std::uint64_t now = 100'000;
  const std::vector<Event> messages = {ev(T::MessageSent, M, now - 3601), ev(T::MessageSent, M, now - 3600),
                                       ev(T::MessageSent, O, now - 5),    ev(T::MessageSent, M, now - 10),
                                       ev(T::MessageSent, M, now),        ev(T::MessageSent, M, now + 1)};
  EXPECT_EQ(fired_at(rule(trigger::MessageVelocity{}, 3, 3600), messages, M, now, 0), (TS{now - 3600, now - 10, now}));
  EXPECT_EQ(fired_at(rule(trigger::MessageVelocity{}, 4, 3600), messages, M, now, 0), std::nullopt);
  // Nanoseconds never widen the window.
  EXPECT_EQ(fired_at(rule(trigger::MessageVelocity{}, 1, 5, 999'999'999), {ev(T::MessageSent, M, now - 6)}, M, now, 0),
            std::nullopt);
  // A window longer than the clock reading starts at 0.
  EXPECT_EQ(fired_at(rule(trigger::MessageVelocity{}, 1, 500), {ev(T::MessageSent, M, 0)}, M, 100, 0), (TS{0}));

  // Warning and custom rules look back from the log time, the others from now.
  std::vector<Event> mixed;
  for (std::uint64_t ts : {4399, 4400, 5000, 5001, 8399, 8400, 9000}) {
    mixed.push_back(ev(T::GovernanceAction, O, ts, about(M)));
    mixed.push_back(ev(T::MessageSent, M, ts));
    mixed.push_back(ev(T::OutletInvoked, M, ts));
  }
  EXPECT_EQ(fired_at(rule(trigger::WarningCount{}, 1, 600), mixed, M, 9000, 5000), (TS{4400, 5000}));
  EXPECT_EQ(fired_at(rule(trigger::Custom{{M}}, 1, 600), mixed, M, 9000, 5000), (TS{4400, 5000}));
  EXPECT_EQ(fired_at(rule(trigger::MessageVelocity{}, 1, 600), mixed, M, 9000, 5000), (TS{8400, 9000}));
  EXPECT_EQ(fired_at(rule(trigger::OutletRateExceeded{}, 1, 600), mixed, M, 9000, 5000), (TS{8400, 9000}));
}

TEST(ConsequenceEvaluation, WarningAndCustomSubjects) {
  util::Bytes int_first;  // [7, member]
  {
    msgpack::Writer w;
    w.array_header(2), w.uint(7), w.str(M);
    int_first = w.take();
  }
  struct Case {
    const char* name;
    Event event;
    bool warning;  // counted by WarningCount for M
  } cases[] = {
      {"msgpack subject by another", ev(T::GovernanceAction, O, 10, about(M)), true},
      {"json subject by another", ev(T::GovernanceAction, O, 10, json_about(M)), true},
      {"recorded by the member itself", ev(T::GovernanceAction, M, 10, about(M)), false},
      {"json recorded by the member itself", ev(T::GovernanceAction, M, 10, json_about(M)), false},
      {"first element not text", ev(T::GovernanceAction, O, 10, int_first), false},
      {"json array", ev(T::GovernanceAction, O, 10, text(R"([")" + M + R"("])")), false},
      {"target_did not a string", ev(T::GovernanceAction, O, 10, text(R"({"target_did":7})")), false},
      {"json with trailing text", ev(T::GovernanceAction, O, 10, join(json_about(M), text("x"))), false},
      {"empty payload", ev(T::GovernanceAction, O, 10), false},
      {"subject of another member", ev(T::GovernanceAction, O, 10, about(O)), false},
      {"not governance kind", ev(T::MessageSent, O, 10, about(M)), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fired_at(rule(trigger::WarningCount{}, 1, 100), {c.event}, M, 10, 10).has_value(), c.warning) << c.name;

  // A custom rule takes every governance event whose subject starts with its
  // key, whoever recorded it and whichever member is evaluated.
  const std::vector<Event> subjects = {ev(T::GovernanceAction, M, 1, about("spam")),
                                       ev(T::GovernanceAction, O, 2, json_about("spammer")),
                                       ev(T::GovernanceAction, O, 3, about("spa")),
                                       ev(T::GovernanceAction, O, 4, about("ham"))};
  EXPECT_EQ(fired_at(rule(trigger::Custom{{"spam"}}, 2, 100), subjects, "did:key:anyone", 0, 10), (TS{1, 2}));
}

TEST(ConsequenceEvaluation, ResultsCarryIndexActionAndEvidence) {
  std::vector<ConsequenceRule> rules = {rule(trigger::MessageVelocity{}, 5, 60), rule(trigger::WarningCount{}, 1, 60),
                                        rule(trigger::OutletRateExceeded{}, 2, 60)};
  rules[2].action = action::AssignRole{"quiet"};
  const std::vector<Event> events = {ev(T::OutletInvoked, M, 50, {}, 0), ev(T::MessageSent, M, 55, {}, 1),
                                     ev(T::OutletInvoked, M, 58, {}, 2)};
  auto out = evaluate_consequence_rules(rules, events, M, 60, 60);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rule_index, 2u);
  EXPECT_EQ(out[0].action, ConsequenceAction(action::AssignRole{"quiet"}));
  EXPECT_EQ(out[0].evidence, (std::vector<ConsequenceEvidence>{{M, 0, 50, T::OutletInvoked}, {M, 2, 58, T::OutletInvoked}}));
  EXPECT_TRUE(evaluate_consequence_rules({}, events, M, 60, 60).empty());
  // Unvalidated zero thresholds fire on nothing.
  auto zero = evaluate_consequence_rules(std::vector{rule(trigger::WarningCount{}, 0, 1)}, {}, M, 60, 60);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_TRUE(zero[0].evidence.empty());
  EXPECT_EQ(convergent_consequence_timestamp(zero[0].evidence), 0u);

  const std::vector<ConsequenceEvidence> evidence = {{M, 3, 100, T::MessageSent}, {M, 7, 90, T::MessageSent},
                                                     {M, 7, 95, T::MessageSent}, {M, 5, 200, T::MessageSent}};
  EXPECT_EQ(convergent_consequence_timestamp(evidence), 95u);
}

TEST(ConsequenceMerging, LogEntriesKeptRelabelledAndRenumbered) {
  const std::vector<Event> log = {ev(T::OutletRegistered, O, 1, {}, 39), ev(T::MessageSent, M, 2, text("p"), 40),
                                  ev(T::ContextCreated, O, 3, {}, 41),  ev(T::ConsequenceTriggered, O, 4, about(M), 42),
                                  ev(T::OutletRemoved, O, 5, {}, 57),   ev(T::AccessRevoked, O, 6, {}, 58),
                                  ev(T::MemberJoined, O, 7, {}, 60)};
  auto merged = merge_consequence_events(log, {}, 10);
  std::vector<std::tuple<T, std::uint64_t, std::uint64_t>> seen;
  for (const auto& e : merged) {
    seen.emplace_back(e.event_type, e.timestamp, e.sequence);
    EXPECT_EQ(e.prev_hash, event_log::Hash{});
    EXPECT_TRUE(e.signature.empty());
  }
  EXPECT_EQ(seen, (std::vector<std::tuple<T, std::uint64_t, std::uint64_t>>{{T::OutletInvoked, 1, 0},
                                                                          {T::MessageSent, 2, 1},
                                                                          {T::GovernanceAction, 4, 2},
                                                                          {T::OutletInvoked, 5, 3},
                                                                          {T::GovernanceAction, 6, 4},
                                                                          {T::MemberJoined, 7, 5}}));
  EXPECT_EQ(merged[1].payload.data, text("p"));
  EXPECT_EQ(merged[2].payload.data, about(M));
}

TEST(ConsequenceMerging, BufferedMessages) {
  auto sent = [](std::string did) { return context::ContextEvent(ce::MessageSent{did::DID(std::move(did)), 0, {1}}); };
  auto stamps = [](const std::vector<Event>& merged, std::size_t from) {
    TS ts;
    for (std::size_t i = from; i < merged.size(); ++i) ts.push_back(merged[i].timestamp);
    return ts;
  };
  // 150 eligible messages: only the 100 oldest are taken.
  std::vector<context::ContextEvent> many;
  for (int i = 0; i < 150; ++i) many.push_back(sent(M));
  auto merged = merge_consequence_events({}, many, 10'000);
  ASSERT_EQ(merged.size(), 100u);
  EXPECT_EQ(merged.front().timestamp, 9851u);
  EXPECT_EQ(merged.back().timestamp, 9950u);
  EXPECT_EQ(merged.back().sequence, 99u);

  // Dated by position, newest at now; every kind counts as a position, only
  // messages are taken, and only those newer than the last kept log entry.
  const std::vector<context::ContextEvent> buffer = {
      sent(O),
      context::ContextEvent(ce::MessageReceived{did::DID(O), {}}),  // now - 5
      sent(M),                                                    // now - 4
      context::ContextEvent(ce::BufferOverflow{3}),               // now - 3
      context::ContextEvent(ce::MessageReceived{did::DID(O), {}}),  // now - 2
      context::ContextEvent(ce::MemberLeft{did::DID(M)}),           // now - 1
      sent(M)};                                                   // now
  const std::uint64_t now = 1'000;
  const std::vector<Event> log = {ev(T::GovernanceAction, O, 7, {}, 0), ev(T::MessageSent, M, now - 5, {}, 1)};
  merged = merge_consequence_events(log, buffer, now);
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(stamps(merged, 2), (TS{now - 4, now - 2, now}));
  EXPECT_EQ(merged[3].event_type, T::MessageSent);  // a received message counts as sent by its sender
  EXPECT_EQ(merged[3].actor_did, O);
  EXPECT_EQ(merged[3].sequence, 3u);
  EXPECT_TRUE(merged[3].payload.data.empty());

  // A last log entry dated 0 does not filter; the horizon of an hour does.
  std::vector<context::ContextEvent> old(3602, sent(M));
  merged = merge_consequence_events(std::vector{ev(T::MessageSent, M, 0)}, std::vector(buffer.begin(), buffer.begin() + 3), now);
  EXPECT_EQ(stamps(merged, 1), (TS{now - 2, now - 1, now}));
  merged = merge_consequence_events({}, std::vector(old.begin(), old.begin() + 3), 1);
  EXPECT_EQ(stamps(merged, 0), (TS{0, 0, 1}));
  EXPECT_EQ(merge_consequence_events({}, old, 1'000'000).front().timestamp, 1'000'000u - 3600);
}

TEST(ConsequenceMerging, PayloadSubjects) {
  EXPECT_EQ(msgpack_array_first_string(about(M)), M);
  util::Bytes truncated = about(M);
  truncated.pop_back();  // the second element is missing: the value does not decode
  EXPECT_EQ(msgpack_array_first_string(truncated), std::nullopt);
  EXPECT_EQ(msgpack_array_first_string(join(about(M), text("tail"))), M);
  EXPECT_EQ(msgpack_array_first_string(util::Bytes{0x91, 0xa1, 0xff}), std::nullopt);  // not UTF-8
  EXPECT_EQ(msgpack_array_first_string(util::Bytes{0x90}), std::nullopt);
  EXPECT_EQ(payload_subject(json_about(M)), M);
  EXPECT_EQ(payload_subject(text(R"({"target_did":"a","target_did":"b"})")), "b");
  std::string deep(200, '[');
  EXPECT_EQ(payload_subject(text(R"({"x":)" + deep + std::string(200, ']') + R"(,"target_did":"a"})")), std::nullopt);
}

}  // namespace
}  // namespace qor::protocol::trust::consequence
