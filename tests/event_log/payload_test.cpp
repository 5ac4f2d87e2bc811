#include "event_log/payload.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "msgpack/writer.h"

namespace qor::event_log::payload {
namespace {

template <class T>
std::string encoded(const T& rec) {
  return util::hex_encode(encode_payload(rec).value().data);
}

TEST(Payload, WorkedExamplesAreByteExact) {
  Id zero{}, ff;
  ff.fill(0xFF);
  std::string ff_ints;
  for (int i = 0; i < 32; ++i) ff_ints += "ccff";
  const std::string zeros(64, '0');
  EXPECT_EQ(encoded(AccessRevokedPayload{"x"}), "91a178");
  EXPECT_EQ(encoded(RecoveryEpochAdvancedPayload{5, 300}), "9205cd012c");
  EXPECT_EQ(encoded(SpendApprovedPayload{"a", 200, ""}), "93a161ccc8a0");
  EXPECT_EQ(encoded(GovernanceActionExecutedPayload{"", "ExtendTtl"}), "92a0a9457874656e6454746c");
  EXPECT_EQ(encoded(ContextMigrationCancelledPayload{zero}), "91dc0020" + zeros);
  EXPECT_EQ(encoded(TtlExtensionRejectedPayload{zero, {}}), "92dc0020" + zeros + "90");
  EXPECT_EQ(encoded(TtlExtendedPayload{100, 200, ff, {"a", "b"}}), "9464ccc8dc0020" + ff_ints + "92a161a162");
  Id one_80{};
  one_80[0] = 0x80;
  EXPECT_EQ(encoded(ContextTombstonedPayload{"d", one_80}).substr(0, 16), "92a164dc0020cc80");
}

EventPayload raw(std::function<void(msgpack::Writer&)> f) {
  msgpack::Writer w;
  f(w);
  return {w.take()};
}

TEST(Payload, DecodingRules) {
  struct Case {
    EventPayload in;
    std::string error;  // empty: decodes
  };
  auto ttl_array = [](std::size_t n) {
    return raw([n](msgpack::Writer& w) {
      w.array_header(n);
      w.uint(1);
      w.uint(2);
      w.bin(util::Bytes(32, 7));  // an id may arrive as 32 raw bytes
      for (std::size_t i = 3; i < n; ++i) w.array_header(0);
    });
  };
  Id sevens;
  sevens.fill(7);
  EXPECT_EQ(decode_payload<TtlExtendedPayload>(ttl_array(4))->proposal_id, sevens);
  EXPECT_EQ(decode_payload<TtlExtendedPayload>(ttl_array(3)).error().to_string(),
            "event serialization failed: invalid length 3, expected struct TtlExtendedPayload with 4 elements");
  EXPECT_EQ(decode_payload<TtlExtendedPayload>(ttl_array(5)).error().message, "array had incorrect length, expected 4");

  auto gov_map = [](bool with_action, bool twice) {
    return raw([=](msgpack::Writer& w) {
      w.map_header(2 + (with_action ? 1 : 0) + (twice ? 1 : 0));
      w.str("target_did");
      w.str("x");
      w.str("note");
      w.uint(1);
      if (with_action) {
        w.str("action_type");
        w.str("AddMember");
      }
      if (twice) {
        w.str("target_did");
        w.str("y");
      }
    });
  };
  EXPECT_EQ(decode_payload<GovernanceActionExecutedPayload>(gov_map(true, false)).value(),
            (GovernanceActionExecutedPayload{"x", "AddMember"}));
  EXPECT_EQ(decode_payload<GovernanceActionExecutedPayload>(gov_map(false, false)).error().message,
            "missing field `action_type`");
  EXPECT_EQ(decode_payload<GovernanceActionExecutedPayload>(gov_map(true, true)).error().message,
            "duplicate field `target_did`");

  auto by_position = raw([](msgpack::Writer& w) {
    w.map_header(2);
    w.uint(1);
    w.str("member");
    w.uint(0);
    w.str("did:x");
  });
  EXPECT_EQ(decode_payload<MembershipChangePayload>(by_position).value(), (MembershipChangePayload{"did:x", "member"}));

  auto trailing = encode_payload(AccessRevokedPayload{"t"}).value();
  trailing.data.push_back(0xC1);
  EXPECT_EQ(decode_payload<AccessRevokedPayload>(trailing)->target_did, "t");
}

TEST(Payload, ProjectionNamesTheDidAnEventConcerns) {
  auto p = [](auto rec) { return encode_payload(rec).value(); };
  const EventPayload garbage{{0xC1, 0x00}};
  struct Case {
    EventType type;
    EventPayload payload;
    PayloadProjection expected;
  } cases[] = {
      {EventType::MemberJoined, p(MembershipChangePayload{"x", "member"}), {std::nullopt, "x"}},
      {EventType::MemberLeft, p(MembershipChangePayload{"", "member"}), {}},
      {EventType::RoleAssigned, p(RoleAssignedPayload{"r", "admin"}), {std::nullopt, "r"}},
      {EventType::GovernanceActionExecuted, p(GovernanceActionExecutedPayload{"y", "RemoveMember"}), {"y", std::nullopt}},
      {EventType::GovernanceActionExecuted, p(GovernanceActionExecutedPayload{"", "ExtendTtl"}), {}},
      {EventType::AccessRevoked, p(AccessRevokedPayload{"z"}), {"z", std::nullopt}},
      {EventType::AccessRevoked, garbage, {}},
      {EventType::AccessRevoked, EventPayload{}, {}},
      {EventType::TtlExtended, p(AccessRevokedPayload{"z"}), {}},
      {EventType::ContextCreated, p(MembershipChangePayload{"x", "member"}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(project_payload(c.type, c.payload), c.expected) << c.type;
}

TEST(Payload, ConsequencePayloadIsCompactSortedJson) {
  const auto text = util::to_string(consequence_event_payload("m", 3, "k", "SuspendAll"));
  EXPECT_EQ(text, R"({"action_type":"SuspendAll","rule_index":3,"target_did":"m","trigger_kind":"k"})");
  EXPECT_EQ(text.size(), 79u);
  EXPECT_EQ(util::to_string(consequence_event_payload("a\"b\x01\xC3\xA9", 0, "", "")),
            "{\"action_type\":\"\",\"rule_index\":0,\"target_did\":\"a\\\"b\\u0001\xC3\xA9\",\"trigger_kind\":\"\"}");
}

}  // namespace
}  // namespace qor::event_log::payload
