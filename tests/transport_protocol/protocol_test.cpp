#include "transport/protocol/protocol.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "msgpack/reader.h"
#include "msgpack/writer.h"

namespace {
using namespace qor::transport::native::protocol;
using qor::transport::native::NativeProtocolError;

Id32 id(std::uint8_t b) {
  Id32 x;
  x.fill(b);
  return x;
}
std::string hex(const util::Bytes& b) { return util::hex_encode(b); }
std::string hexs(std::string_view s) { return util::hex_encode(util::as_bytes(s)); }

TEST(WireRecords, ByteExactEncodings) {
  struct Case {
    std::variant<ClientMessage, RelayMessage> record;
    std::string expected_hex;
  } cases[] = {
      {ClientMessage{ClientMessage::Ping{1'700'000'000}}, "82a26f70a450494e47a27473ce6553f100"},
      {RelayMessage{RelayMessage::Ok{"r-7", std::nullopt}}, "82a26f70a24f4ba3726566a3722d37"},
      {ClientMessage{ClientMessage::Subscribe{"r-7", id(0x11), std::nullopt}},
       "83a26f70a9" + hexs("SUBSCRIBE") + "a3726566a3722d37aa" + hexs("routing_id") + "c420" + std::string(64, '1')},
      // No ref and no hint: four entries; a 200-byte blob takes bin 8.
      {ClientMessage{ClientMessage::Publish{std::nullopt, id(1), std::nullopt, 300, util::Bytes(200, 0xAB)}},
       "84a26f70a7" + hexs("PUBLISH") + "aa" + hexs("routing_id") + "c420" + hex(util::Bytes(32, 1)) + "a8" +
           hexs("blob_ttl") + "cd012ca4" + hexs("blob") + "c4c8" + hex(util::Bytes(200, 0xAB))},
      {RelayMessage{RelayMessage::Err{std::nullopt, 4000, "x"}}, "83a26f70a3455252a4" + hexs("code") + "cd0fa0a3" +
                                                                     hexs("msg") + "a178"},
  };
  for (auto& c : cases) {
    auto bytes = std::visit([](auto& r) { return *r.to_bytes(); }, c.record);
    EXPECT_EQ(hex(bytes), c.expected_hex);
    if (auto* cm = std::get_if<ClientMessage>(&c.record))
      EXPECT_EQ(*ClientMessage::from_bytes(bytes), *cm);
    else
      EXPECT_EQ(*RelayMessage::from_bytes(bytes), std::get<RelayMessage>(c.record));
  }
  ClientMessage full{ClientMessage::Publish{"r", id(1), id(2), 5, {1}}};
  auto full_bytes = *full.to_bytes();
  msgpack::Reader r(full_bytes);
  EXPECT_EQ(*r.enter_map(), 6u);
}

// Builds a map record from (key, writer) steps, to shape inputs the encoder never writes.
util::Bytes map_of(std::initializer_list<std::function<void(msgpack::Writer&)>> entries) {
  msgpack::Writer w;
  w.map_header(entries.size());
  for (auto& e : entries) e(w);
  return w.take();
}
auto kv_str(const char* k, const char* v) { return [=](msgpack::Writer& w) { w.str(k); w.str(v); }; }
auto kv_uint(const char* k, std::uint64_t v) { return [=](msgpack::Writer& w) { w.str(k); w.uint(v); }; }
auto kv_bin(const char* k, util::Bytes v) { return [=](msgpack::Writer& w) { w.str(k); w.bin(v); }; }

TEST(WireRecords, DecoderAcceptsEveryAllowedShape) {
  // "op" last; a numeric tag; a byte-string tag; ids as arrays of integers; an ignored ref on ACK.
  auto ping = ClientMessage::from_bytes(map_of({kv_uint("ts", 5), kv_str("op", "PING")}));
  EXPECT_EQ(std::get<ClientMessage::Ping>(ping->value).ts, 5u);
  auto numeric = ClientMessage::from_bytes(map_of({kv_uint("op", 6), kv_uint("ts", 9)}));
  EXPECT_EQ(std::get<ClientMessage::Ping>(numeric->value).ts, 9u);
  auto bin_tag = ClientMessage::from_bytes(map_of({kv_bin("op", util::to_bytes("PING")), kv_uint("ts", 1)}));
  EXPECT_TRUE(bin_tag);
  auto arr = map_of({kv_str("op", "ACK"), kv_str("ref", "ignored"), [](msgpack::Writer& w) {
                       w.str("blob_id");
                       w.array_header(32);
                       for (int i = 0; i < 32; ++i) w.uint(7);
                     }});
  EXPECT_EQ(std::get<ClientMessage::Ack>(ClientMessage::from_bytes(arr)->value).blob_id, id(7));
  // nil hint is absent; trailing bytes after the record are ignored.
  auto pub = map_of({kv_str("op", "PUBLISH"), kv_bin("routing_id", util::Bytes(32, 1)),
                     [](msgpack::Writer& w) { w.str("recipient_hint"); w.nil(); }, kv_uint("blob_ttl", 1),
                     kv_bin("blob", {1})});
  pub.push_back(0xFF);
  auto decoded = ClientMessage::from_bytes(pub);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(std::get<ClientMessage::Publish>(decoded->value).recipient_hint);
  // Array form: tag first, then fields in order with nil for absent optionals.
  msgpack::Writer w;
  w.array_header(3);
  w.str("OK");
  w.nil();
  w.bin(util::Bytes(32, 3));
  auto ok = RelayMessage::from_bytes(w.take());
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<RelayMessage::Ok>(ok->value).blob_id, id(3));
  auto bare_ok = RelayMessage::from_bytes(map_of({kv_str("op", "OK")}));
  EXPECT_FALSE(std::get<RelayMessage::Ok>(bare_ok->value).ref);

  auto at_limit = *ClientMessage{ClientMessage::Publish{std::nullopt, id(1), std::nullopt, 1, util::Bytes(MAX_BINARY_FIELD, 1)}}.to_bytes();
  EXPECT_TRUE(ClientMessage::from_bytes(at_limit));
}

TEST(WireRecords, DecoderRefusals) {
  struct Case {
    const char* name;
    util::Bytes input;
    std::string contains;
    bool relay = false;  // decode as a relay record instead of a client record
  };
  util::Bytes deep(1100, 0x91);
  deep.push_back(0xC0);
  Case cases[] = {
      {"empty", {}, "deserialization failed: "},
      {"lone map header", {0x81}, "deserialization failed: "},
      {"lower-case tag", map_of({kv_str("op", "ping"), kv_uint("ts", 1)}), "unknown variant `ping`"},
      {"tag out of range", map_of({kv_uint("op", 9), kv_uint("ts", 1)}), "expected variant index"},
      {"no tag", map_of({kv_uint("ts", 1)}), "missing field `op`"},
      {"two tags", map_of({kv_str("op", "PING"), kv_str("op", "PING"), kv_uint("ts", 1)}), "duplicate field `op`"},
      {"repeated field", map_of({kv_str("op", "PING"), kv_uint("ts", 1), kv_uint("ts", 2)}), "duplicate field `ts`"},
      {"missing msg", map_of({kv_str("op", "ERR"), kv_uint("code", 1)}), "missing field `msg`", true},
      {"code too big", map_of({kv_str("op", "ERR"), kv_uint("code", 70'000), kv_str("msg", "m")}), "70000", true},
      {"16-byte hint",
       map_of({kv_str("op", "OK"), kv_bin("blob_id", util::Bytes(16, 1))}), "expected 32 bytes, got 16", true},
      {"31-byte routing id", map_of({kv_str("op", "UNSUBSCRIBE"), kv_bin("routing_id", util::Bytes(31, 1))}),
       "expected 32 bytes, got 31"},
      {"blob too large",
       map_of({kv_str("op", "PUBLISH"), kv_bin("routing_id", util::Bytes(32, 1)), kv_uint("blob_ttl", 1),
               kv_bin("blob", util::Bytes(MAX_BINARY_FIELD + 1, 0))}),
       "binary field exceeds 524288 byte limit (got 524289 bytes)"},
      {"blob as text",
       map_of({kv_str("op", "PUBLISH"), kv_bin("routing_id", util::Bytes(32, 1)), kv_uint("blob_ttl", 1),
               kv_str("blob", "abc")}),
       "invalid type"},
      {"negative ts", {0x82, 0xA2, 'o', 'p', 0xA4, 'P', 'I', 'N', 'G', 0xA2, 't', 's', 0xFF}, "-1"},
      {"nesting beyond the limit", deep, "depth"},
  };
  for (auto& c : cases) {
    auto r = ClientMessage::from_bytes(c.input);
    auto rr = RelayMessage::from_bytes(c.input);
    ASSERT_TRUE(c.relay ? !rr : !r) << c.name;
    auto err = c.relay ? rr.error() : r.error();
    EXPECT_EQ(err.kind, NativeProtocolError::Kind::Deserialization) << c.name;
    EXPECT_NE(err.to_string().find(c.contains), std::string::npos) << c.name << ": " << err.to_string();
  }
  util::Bytes too_big(MAX_MESSAGE_SIZE + 1, 0);
  auto big = ClientMessage::from_bytes(too_big);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(), "message too large: 1048577 bytes (max 1048576)");
}

}  // namespace
