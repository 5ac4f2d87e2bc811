#include "protocol/outlets/message_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using qor::protocol::context::outlets::message_catalog::MessageTemplate;
using Catalog = std::vector<MessageTemplate>;

util::Bytes mp_message_catalog(const std::function<void(msgpack::Writer&)>& build) {
  msgpack::Writer w;
  build(w);
  return w.take();
}

TEST(MessageCatalog, KeepsOrderRepeatsAndEmptyTexts) {
  const Catalog catalog{{"greet", "Hi {name}"}, {"", ""}, {"greet", "Hello"}};
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    EXPECT_EQ(record::from_msgpack<Catalog>(*record::to_msgpack(catalog, {form})), catalog);
  }
  auto text = *record::to_json_string(catalog);
  EXPECT_EQ(text, R"([{"key":"greet","template":"Hi {name}"},{"key":"","template":""},{"key":"greet","template":"Hello"}])");
  EXPECT_EQ(record::from_json<Catalog>(text), catalog);
}

TEST(MessageCatalog, EntryReadingRules) {
  struct Case {
    const char* name;
    util::Bytes bytes;
    const char* error;  // nullptr: reads as {"k", "t"}
  };
  const Case cases[] = {
      {"template first", mp_message_catalog([](auto& w) { w.map_header(2); w.str("template"); w.str("t"); w.str("key"); w.str("k"); }), nullptr},
      {"third member dropped",
       mp_message_catalog([](auto& w) { w.map_header(3); w.str("key"); w.str("k"); w.str("lang"); w.str("en"); w.str("template"); w.str("t"); }),
       nullptr},
      {"positions 0 and 1, 2 skipped",
       mp_message_catalog([](auto& w) { w.map_header(3); w.uint(1); w.str("t"); w.uint(2); w.nil(); w.uint(0); w.str("k"); }), nullptr},
      {"bin key and bin text", mp_message_catalog([](auto& w) { w.map_header(2); w.bin(util::Bytes{'k', 'e', 'y'}); w.bin(util::Bytes{'k'}); w.str("template"); w.str("t"); }), nullptr},
      {"array", mp_message_catalog([](auto& w) { w.array_header(2); w.str("k"); w.str("t"); }), nullptr},
      {"no template", mp_message_catalog([](auto& w) { w.map_header(1); w.str("key"); w.str("k"); }), "missing field `template`"},
      {"neither", mp_message_catalog([](auto& w) { w.map_header(0); }), "missing field `key`"},
      {"key twice", mp_message_catalog([](auto& w) { w.map_header(3); w.str("key"); w.str("k"); w.str("key"); w.str("k"); w.str("template"); w.str("t"); }),
       "duplicate field `key`"},
      {"one element", mp_message_catalog([](auto& w) { w.array_header(1); w.str("k"); }), "invalid length 1, expected struct MessageTemplate with 2 elements"},
      {"three elements", mp_message_catalog([](auto& w) { w.array_header(3); w.str("k"); w.str("t"); w.str("x"); }), "array had incorrect length, expected 2"},
      {"nil", mp_message_catalog([](auto& w) { w.nil(); }), "invalid type: unit value, expected struct MessageTemplate"},
      {"template not text", mp_message_catalog([](auto& w) { w.array_header(2); w.str("k"); w.uint(1); }), "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = record::from_msgpack<MessageTemplate>(c.bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
      EXPECT_EQ(*read, (MessageTemplate{"k", "t"})) << c.name;
      EXPECT_EQ(*record::to_json_string(*read), R"({"key":"k","template":"t"})");
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  // A byte string in place of the whole catalogue: empty reads as none, any other is refused.
  EXPECT_EQ(record::from_msgpack<Catalog>(mp_message_catalog([](auto& w) { w.bin(util::Bytes{}); })), Catalog{});
  auto refused = record::from_msgpack<Catalog>(mp_message_catalog([](auto& w) { w.bin(util::Bytes{7}); }));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "invalid type: integer `7`, expected struct MessageTemplate");
  auto json_long = record::from_json<MessageTemplate>(R"(["k","t","x"])");
  EXPECT_FALSE(json_long.has_value());
}

}  // namespace
