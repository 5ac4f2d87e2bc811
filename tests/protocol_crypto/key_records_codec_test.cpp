#include "protocol/crypto/access_keys.h"
#include "protocol/crypto/sender_keys.h"

#include <functional>

#include <gtest/gtest.h>

#include "bytes/hex.h"

namespace {

using qor::protocol::crypto::access_keys::AccessKey;
using qor::protocol::crypto::access_keys::AccessKeyStore;
using qor::protocol::crypto::sender_keys::SenderKey;
using record::Form;

std::array<std::uint8_t, 32> key_bytes(std::uint8_t first) {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i * 7);
  return k;
}

TEST(KeyRecords, AccessKeyStoreForms) {
  AccessKeyStore empty;
  EXPECT_EQ(util::hex_encode(record::to_msgpack(empty).value()), "81a46b65797380");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(empty, {Form::Positional}).value()), "9180");

  AccessKeyStore store;
  store.set("ctx", "did:dht:a", AccessKey(key_bytes(1), "ctx", "did:dht:a", 0));
  store.set("ctx", "did:dht:b", AccessKey(key_bytes(200), "ctx", "did:dht:b", 7));
  for (auto form : {Form::Named, Form::Positional}) {
    for (bool bin : {false, true}) {
      auto bytes = record::to_msgpack(store, {form, bin}).value();
      msgpack::Reader r(bytes);
      auto fields = form == Form::Named ? r.enter_map() : r.enter_array();
      ASSERT_EQ(fields.value(), 1u);
      if (form == Form::Named) {
        EXPECT_EQ(r.read_str().value(), "keys");
      }
      EXPECT_EQ(r.enter_map().value(), 1u);  // one context
      (void)r.read_str();
      EXPECT_EQ(r.enter_map().value(), 2u);  // two members
      auto back = record::from_msgpack<AccessKeyStore>(bytes);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(back->keys(), store.keys());
    }
  }
}

TEST(KeyRecords, AccessKeyBytes) {
  AccessKey fresh(key_bytes(1), "c", "d", 0);
  auto named = record::to_msgpack(fresh).value();
  EXPECT_EQ(util::hex_encode(util::ByteView(named).subspan(0, 8)), "84a36b6579dc0020");
  EXPECT_EQ(named.back(), 0x00);  // epoch 0 as positive fixint
  auto as_bin = record::to_msgpack(fresh, {Form::Positional, true}).value();
  EXPECT_EQ(util::hex_encode(util::ByteView(as_bin).subspan(0, 3)), "94c420");
  EXPECT_EQ(record::from_msgpack<AccessKey>(as_bin).value(), fresh);
}

// Builds an AccessKey map from (key, value-writer) entries.
util::Bytes access_key_map(std::vector<std::pair<std::string, std::function<void(msgpack::Writer&)>>> entries) {
  msgpack::Writer w;
  w.map_header(entries.size());
  for (auto& [k, write] : entries) {
    w.str(k);
    write(w);
  }
  return w.take();
}

TEST(KeyRecords, MalformedKeysAndTheirErrors) {
  auto ints = [](std::size_t n, std::uint64_t value = 1) {
    return [n, value](msgpack::Writer& w) {
      w.array_header(n);
      for (std::size_t i = 0; i < n; ++i) w.uint(i == 3 ? value : 1);
    };
  };
  auto text = [](std::string s) { return [s](msgpack::Writer& w) { w.str(s); }; };
  auto num = [](std::uint64_t v) { return [v](msgpack::Writer& w) { w.uint(v); }; };
  struct Case {
    std::string label;
    util::Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {"no epoch", access_key_map({{"key", ints(32)}, {"context_id", text("c")}, {"member_did", text("d")}}),
       "missing field `epoch`"},
      {"key twice",
       access_key_map({{"key", ints(32)}, {"key", ints(32)}, {"context_id", text("c")}, {"member_did", text("d")},
                       {"epoch", num(0)}}),
       "duplicate field `key`"},
      {"31-byte key",
       access_key_map({{"key", ints(31)}, {"context_id", text("c")}, {"member_did", text("d")}, {"epoch", num(0)}}),
       "invalid length 31, expected an array of length 32"},
      {"short array", util::Bytes{0x92, 0xC4, 0x00, 0xA0}, "invalid length 0, expected an array of length 32"},
  };
  for (const auto& c : cases) {
    auto r = record::from_msgpack<AccessKey>(c.bytes);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().message, c.error) << c.label;
  }
  auto noted = access_key_map({{"key", ints(32)}, {"context_id", text("c")}, {"member_did", text("d")},
                               {"epoch", num(3)}, {"note", text("ignored")}});
  EXPECT_EQ(record::from_msgpack<AccessKey>(noted).value().epoch, 3u);

  const Case sender_cases[] = {
      {"31 integers", [&] { msgpack::Writer w; ints(31)(w); return w.take(); }(),
       "invalid length 31, expected an array of length 32"},
      {"33 integers", [&] { msgpack::Writer w; ints(33)(w); return w.take(); }(),
       "array had incorrect length, expected 32"},
      {"element 256", [&] { msgpack::Writer w; ints(32, 256)(w); return w.take(); }(),
       "invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : sender_cases) {
    auto r = record::from_msgpack<SenderKey>(c.bytes);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().message, c.error) << c.label;
  }
}

TEST(KeyRecords, SenderKeyFromArrayOrBin) {
  SenderKey key(key_bytes(9));
  auto as_array = record::to_msgpack(key).value();
  EXPECT_EQ(util::hex_encode(util::ByteView(as_array).subspan(0, 3)), "dc0020");
  msgpack::Writer w;
  w.bin(key.view());
  EXPECT_EQ(record::from_msgpack<SenderKey>(as_array).value(), key);
  EXPECT_EQ(record::from_msgpack<SenderKey>(w.bytes()).value(), key);
}

}  // namespace
