// The reading rules the relay records keep on the record codec: fields are
// matched by their text names only, the array form passes over elements
// after the last field, and the tag is looked for across the whole map.
#include <gtest/gtest.h>

#include "msgpack/writer.h"
#include "transport/protocol/protocol.h"

namespace {

using namespace qor::transport::native::protocol;

TEST(WireRecordRules, KeysAndElementsOutsideTheTableArePassedOver) {
  // {"op": "PING", 0: 5, "ts": 7}: a number key is no field (not position 0).
  msgpack::Writer m;
  m.map_header(3);
  m.str("op");
  m.str("PING");
  m.uint(0);
  m.uint(5);
  m.str("ts");
  m.uint(7);
  auto ping = ClientMessage::from_bytes(m.take());
  ASSERT_TRUE(ping) << ping.error().to_string();
  EXPECT_EQ(std::get<ClientMessage::Ping>(ping->value).ts, 7u);

  // ["PONG", 9, "later"]: the surplus element is read and passed over.
  msgpack::Writer a;
  a.array_header(3);
  a.str("PONG");
  a.uint(9);
  a.str("later");
  auto pong = RelayMessage::from_bytes(a.take());
  ASSERT_TRUE(pong) << pong.error().to_string();
  EXPECT_EQ(std::get<RelayMessage::Pong>(pong->value).ts, 9u);

  // Every optional field may be left off the end of the array form.
  msgpack::Writer q;
  q.array_header(3);
  q.uint(3);  // QUERY by its number
  q.nil();
  q.bin(util::Bytes(32, 4));
  auto query = ClientMessage::from_bytes(q.take());
  ASSERT_TRUE(query) << query.error().to_string();
  const auto& qv = std::get<ClientMessage::Query>(query->value);
  EXPECT_FALSE(qv.since || qv.limit || qv.ref);
}

TEST(WireRecordRules, RequiredFieldsAreNeverNil) {
  msgpack::Writer m;
  m.map_header(3);
  m.str("op");
  m.str("ERR");
  m.str("code");
  m.uint(1);
  m.str("msg");
  m.nil();
  auto err = RelayMessage::from_bytes(m.take());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind, qor::transport::native::NativeProtocolError::Kind::Deserialization);
}

}  // namespace
