#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "event_log/tree.h"
#include "msgpack/writer.h"

namespace qor::event_log {
namespace {

Event example() {
  Event e;
  e.event_type = EventType::MemberJoined;
  e.actor_did = "x";
  e.timestamp = 1'700'000'000;
  return e;
}

std::string hex(const util::Bytes& b) { return util::hex_encode(b); }

TEST(EventEncoding, HashingFormIsByteExact) {
  const std::string zeros(64, '0');
  EXPECT_EQ(hex(tree::serialize_event_for_hashing(example()).value()),
            "97ac4d656d6265724a6f696e6564a178ce6553f1000091c400dc0020" + zeros + "c400");
  EXPECT_EQ(tree::serialize_event_for_hashing(example())->size(), 62u);

  auto e = example();
  e.event_type = EventType::ConsequenceEscalatedToSuspendAll;
  e.prev_hash[0] = 0xAB;
  e.payload.data = {1, 2};
  e.signature = {9};
  const auto form = hex(tree::serialize_event_for_hashing(e).value());
  EXPECT_EQ(form.substr(0, 6), "97d920");
  EXPECT_NE(form.find("91c4020102dc0020ccab00"), std::string::npos) << form;
  EXPECT_EQ(form.substr(form.size() - 6), "c40109");

  const auto named = hex(encode_event(example(), record::Form::Named).value());
  EXPECT_EQ(named.substr(0, 2), "87");
  EXPECT_NE(named.find(hex(util::to_bytes("payload")) + "81a4" + hex(util::to_bytes("data")) + "c400"),
            std::string::npos);
}

TEST(EventEncoding, BothFormsReadBack) {
  auto e = example();
  e.event_type = EventType::CrossContextDivergenceMarker;
  e.payload.data = {0, 255};
  e.prev_hash.fill(0x80);
  e.signature = {1, 2, 3};
  for (auto form : {record::Form::Named, record::Form::Positional})
    EXPECT_EQ(decode_event(encode_event(e, form).value()).value(), e);
  auto list = decode_event_list(encode_event_list({e, example()}).value()).value();
  EXPECT_EQ(list, (std::vector<Event>{e, example()}));
}

// A map of the named form with the given entries replaced or dropped.
util::Bytes named_event(std::function<void(msgpack::Writer&, int&)> extra, bool drop_signature = false,
                        std::string type_key = "event_type") {
  msgpack::Writer w;
  int entries = drop_signature ? 6 : 7;
  msgpack::Writer tail;
  extra(tail, entries);
  w.map_header(entries);
  w.str(type_key);
  w.str("MemberJoined");
  w.str("actor_did");
  w.str("x");
  w.str("timestamp");
  w.uint(5);
  w.str("sequence");
  w.uint(0);
  w.str("payload");
  w.map_header(1);
  w.str("data");
  w.bin({});
  w.str("prev_hash");
  w.bin(util::Bytes(32, 0));
  if (!drop_signature) {
    w.str("signature");
    w.str("ab");
  }
  w.raw(tail.bytes());
  return w.take();
}

TEST(EventEncoding, ReadingRules) {
  auto none = [](msgpack::Writer&, int&) {};
  EXPECT_EQ(decode_event(named_event(none))->signature, (util::Bytes{0x61, 0x62}));
  EXPECT_EQ(decode_event(named_event(none, true)).error(), "missing field `signature`");
  EXPECT_EQ(decode_event(named_event(none, false, "type")).error(), "missing field `event_type`");
  auto by_position = decode_event(named_event([](msgpack::Writer& w, int& n) {
    n += 1;
    w.uint(9);  // no such field: skipped with its value
    w.str("ignored");
  }));
  ASSERT_TRUE(by_position) << by_position.error();
  EXPECT_EQ(decode_event(named_event([](msgpack::Writer& w, int& n) {
              n += 1;
              w.uint(3);
              w.uint(7);
            })).error(),
            "duplicate field `sequence`");

  auto positional = [](std::size_t n, std::size_t hash_len = 32) {
    msgpack::Writer w;
    w.array_header(n);
    w.str("AppBound");
    w.str("x");
    w.uint(1);
    w.uint(0);
    w.array_header(1);
    w.bin({});
    w.array_header(hash_len);
    for (std::size_t i = 0; i < hash_len; ++i) w.uint(0);
    for (std::size_t i = 6; i < n; ++i) w.bin({});
    return w.take();
  };
  EXPECT_EQ(decode_event(positional(7))->event_type, EventType::AppBound);
  EXPECT_EQ(decode_event(positional(6)).error(), "invalid length 6, expected struct Event with 7 elements");
  EXPECT_EQ(decode_event(positional(8)).error(), "array had incorrect length, expected 7");
  EXPECT_EQ(decode_event(positional(7, 31)).error(), "invalid length 31, expected an array of length 32");
}

TEST(EventEncoding, EventTypeNamesAndIndices) {
  EXPECT_EQ(EVENT_TYPE_COUNT, 77u);
  auto with_type = [](auto write_type) {
    msgpack::Writer w;
    w.array_header(7);
    write_type(w);
    w.str("x");
    w.uint(1);
    w.uint(0);
    w.array_header(1);
    w.bin({});
    w.bin(util::Bytes(32, 0));
    w.bin({});
    return decode_event(w.take());
  };
  EXPECT_EQ(with_type([](msgpack::Writer& w) { w.str("AppUnbound"); })->event_type, EventType::AppUnbound);
  EXPECT_EQ(with_type([](msgpack::Writer& w) { w.uint(76); })->event_type, EventType::CrossContextDivergenceMarker);
  EXPECT_EQ(with_type([](msgpack::Writer& w) {
              w.map_header(1);
              w.str("AppBound");
              w.nil();
            })->event_type,
            EventType::AppBound);
  EXPECT_EQ(with_type([](msgpack::Writer& w) { w.uint(77); }).error(),
            "invalid value: integer `77`, expected variant index 0 <= i < 77");
  auto lower = with_type([](msgpack::Writer& w) { w.str("appbound"); });
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().rfind("unknown variant `appbound`, expected one of `ContextCreated`, ", 0), 0u);
}

// Builds n chained events with distinct payloads.
std::vector<Event> chain(std::size_t n) {
  EventLog log("ctx");
  for (std::size_t i = 0; i < n; ++i) {
    Event e = tree::next_event(log, EventType::MessageSent, "did:dht:zactor", 100 + i, {{std::uint8_t(i)}});
    EXPECT_TRUE(tree::append_unsigned_event(log, e));
  }
  return log.events;
}

TEST(HashChain, ReorderedDroppedOrAlteredEventsBreakAtThatEvent) {
  const auto good = chain(6);
  ASSERT_TRUE(tree::rebuild("ctx", good));
  auto renumber = [](std::vector<Event> v) {
    for (std::size_t i = 0; i < v.size(); ++i) v[i].sequence = i;
    return v;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    EventLogError error;
  };
  std::vector<Case> cases;
  {
    auto v = good;
    std::swap(v[2], v[3]);
    cases.push_back({"swapped", v, EventLogError::sequence_mismatch(2, 3)});
    cases.push_back({"swapped and renumbered", renumber(v), EventLogError::hash_chain_broken(2)});
  }
  {
    auto v = good;
    v.erase(v.begin() + 2);
    cases.push_back({"dropped", v, EventLogError::sequence_mismatch(2, 3)});
    cases.push_back({"dropped and renumbered", renumber(v), EventLogError::hash_chain_broken(2)});
  }
  std::vector<std::function<void(Event&)>> alterations = {
      [](Event& e) { e.payload.data.push_back(1); }, [](Event& e) { e.timestamp += 1; },
      [](Event& e) { e.signature = {1}; },           [](Event& e) { e.actor_did += "x"; },
      [](Event& e) { e.event_type = EventType::MemberLeft; },
  };
  for (auto& alter : alterations) {
    auto v = good;
    alter(v[2]);
    cases.push_back({"altered", v, EventLogError::hash_chain_broken(3)});
  }
  {
    auto v = good;
    v[0].prev_hash[31] = 1;
    cases.push_back({"first not anchored", v, EventLogError::hash_chain_broken(0)});
  }
  for (const auto& c : cases) {
    auto r = tree::rebuild("ctx", c.events);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error();
  }
  // A refused append leaves the log as it was.
  EventLog log("ctx");
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(tree::append_unsigned_event(log, good[i]));
  const auto root = tree::root(log);
  auto bad = good[3];
  bad.sequence = 5;
  EXPECT_EQ(tree::append_unsigned_event(log, bad).error().to_string(), "sequence mismatch: expected 3, got 5");
  EXPECT_EQ(tree::root(log), root);
  EXPECT_EQ(log.events.size(), 3u);
  EXPECT_EQ(log.leaf_index_by_hash.size(), 3u);
}

}  // namespace
}  // namespace qor::event_log

namespace qor::event_log {
namespace {

TEST(EventJson, ObjectAndArrayFormsRead) {
  const std::string zeros = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  auto object = event_from_json(R"({"event_type":{"AppBound":null},"actor_did":"a","timestamp":1,"sequence":0,)"
                                R"("payload":{"data":[1,2]},"prev_hash":)" +
                                zeros + R"(,"signature":"ab","extra":true})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->event_type, EventType::AppBound);
  EXPECT_EQ(object->payload.data, (util::Bytes{1, 2}));
  EXPECT_EQ(object->signature, (util::Bytes{'a', 'b'}));

  auto array = events_from_json(R"([["MemberLeft","a",1,0,[[]],)" + zeros + R"(,[]]])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->at(0).event_type, EventType::MemberLeft);

  auto short_hash = event_from_json(R"(["MemberLeft","a",1,0,[[]],[1,2],[]])");
  ASSERT_FALSE(short_hash);
  EXPECT_EQ(short_hash.error().rfind("invalid length 2, expected an array of length 32", 0), 0u) << short_hash.error();
  auto missing = event_from_json(R"({"event_type":"MemberLeft"})");
  EXPECT_EQ(missing.error().rfind("missing field `actor_did`", 0), 0u) << missing.error();
}

}  // namespace
}  // namespace qor::event_log
