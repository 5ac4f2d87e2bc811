#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "jcs/jcs.h"
#include "protocol/outlets/outlet_cost.h"
#include "protocol/outlets/test_vector.h"

namespace {

using nlohmann::json;
using qor::protocol::context::outlets::registry::json_values_equal;
using qor::protocol::context::outlets::registry::OutletCost;
using qor::protocol::context::outlets::registry::OutletTestVector;
using qor::protocol::economy::types::Amount;

util::Bytes mp(const std::function<void(msgpack::Writer&)>& build) {
  msgpack::Writer w;
  build(w);
  return w.take();
}

util::Bytes cat(std::initializer_list<util::Bytes> parts) {
  util::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

util::Bytes str(std::string_view s) { return mp([&](auto& w) { w.str(s); }); }

std::string canonical(const json& v) {
  auto c = jcs::to_vec(v);
  return std::string(c->begin(), c->end());
}

struct ReadCase {
  const char* name;
  util::Bytes bytes;
  const char* error;  // nullptr: reads
};

TEST(OutletCost, WritesEveryForm) {
  OutletCost fixed{Amount(0), "USD", "p", std::nullopt};
  EXPECT_EQ(*record::to_msgpack(fixed),
            cat({{0x83}, str("amount"), {0x00}, str("currency"), str("USD"), str("payee"), str("p")}));
  EXPECT_EQ(*record::to_msgpack(fixed, {record::Form::Positional}), cat({{0x93, 0x00}, str("USD"), str("p")}));

  OutletCost dynamic{Amount(250), "EUR", "did:x", "base*2"};
  EXPECT_EQ(*record::to_msgpack(dynamic),
            cat({{0x84}, str("amount"), {0xCC, 0xFA}, str("currency"), str("EUR"), str("payee"), str("did:x"),
                 str("cost_formula"), str("base*2")}));
  EXPECT_EQ(*record::to_msgpack(dynamic, {record::Form::Positional}),
            cat({{0x94, 0xCC, 0xFA}, str("EUR"), str("did:x"), str("base*2")}));
  EXPECT_EQ(*record::to_json_string(dynamic),
            R"({"amount":"250","currency":"EUR","payee":"did:x","cost_formula":"base*2"})");
  EXPECT_EQ(canonical(*record::to_json_value(dynamic)),
            R"({"amount":"250","cost_formula":"base*2","currency":"EUR","payee":"did:x"})");
  EXPECT_EQ(*record::to_json_string(fixed), R"({"amount":"0","currency":"USD","payee":"p"})");
  for (const auto& c : {fixed, dynamic}) {
    EXPECT_EQ(record::from_msgpack<OutletCost>(*record::to_msgpack(c)).value(), c);
    EXPECT_EQ(record::from_msgpack<OutletCost>(*record::to_msgpack(c, {record::Form::Positional})).value(), c);
    EXPECT_EQ(record::from_json<OutletCost>(*record::to_json_string(c)).value(), c);
  }
}

TEST(OutletCost, ReadsEitherFormAndReportsTheFirstFault) {
  const ReadCase cases[] = {
      {"reordered", mp([](auto& w) { w.map_header(3); w.str("payee"); w.str("p"); w.str("currency"); w.str("USD"); w.str("amount"); w.uint(7); }), nullptr},
      {"positions", mp([](auto& w) { w.map_header(4); w.uint(0); w.uint(7); w.uint(1); w.str("USD"); w.uint(2); w.str("p"); w.uint(9); w.array_header(1); w.nil(); }), nullptr},
      {"nil formula", mp([](auto& w) { w.array_header(4); w.uint(7); w.str("USD"); w.str("p"); w.nil(); }), nullptr},
      {"bin key", mp([](auto& w) { w.map_header(3); w.bin(util::Bytes{'a','m','o','u','n','t'}); w.uint(7); w.str("currency"); w.str("USD"); w.str("payee"); w.str("p"); }), nullptr},
      {"duplicate amount", mp([](auto& w) { w.map_header(2); w.str("amount"); w.uint(1); w.str("amount"); w.str("bad"); }), "duplicate field `amount`"},
      {"duplicate nil formula", mp([](auto& w) { w.map_header(2); w.str("cost_formula"); w.nil(); w.str("cost_formula"); w.nil(); }), "duplicate field `cost_formula`"},
      {"missing currency and payee", mp([](auto& w) { w.map_header(1); w.str("amount"); w.uint(1); }), "missing field `currency`"},
      {"one element", mp([](auto& w) { w.array_header(1); w.uint(5); }), "invalid length 1, expected struct OutletCost with 4 elements"},
      {"five elements", mp([](auto& w) { w.array_header(5); w.uint(5); w.str("a"); w.str("b"); w.nil(); w.nil(); }), "array had incorrect length, expected 4"},
      {"currency not text", mp([](auto& w) { w.array_header(3); w.uint(5); w.uint(5); w.str("b"); }), "invalid type: integer `5`, expected a string"},
      {"one byte", mp([](auto& w) { w.bin(util::Bytes{9}); }), "invalid length 1, expected struct OutletCost with 4 elements"},
      {"bytes", mp([](auto& w) { w.bin(util::Bytes{9, 3, 4}); }), "invalid type: integer `3`, expected a string"},
      {"boolean", mp([](auto& w) { w.boolean(true); }), "invalid type: boolean `true`, expected struct OutletCost"},
      {"signed key", mp([](auto& w) { w.map_header(1); w.sint(-2); w.nil(); }), "invalid type: integer `-2`, expected field identifier"},
  };
  for (const auto& c : cases) {
    auto read = record::from_msgpack<OutletCost>(c.bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
      EXPECT_EQ(*read, (OutletCost{Amount(7), "USD", "p", std::nullopt})) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  struct JsonCase {
    const char* text;
    const char* error;
  };
  const JsonCase json_cases[] = {
      {R"({"payee":"p","x":[1],"currency":"USD","amount":"7","cost_formula":null})", nullptr},
      {R"(["7","USD","p"])", nullptr},
      {R"({"amount":7,"currency":"USD","payee":"p"})", "invalid type: integer `7`, expected a canonical base-10"},
      {R"(["7","USD"])", "invalid length 2, expected struct OutletCost with 4 elements at line 1 column "},
      {R"(["7","USD","p",null,1])", "trailing characters at line 1 column "},
      {R"({"currency":"USD","payee":"p"})", "missing field `amount` at line 1 column "},
  };
  for (const auto& c : json_cases) {
    auto read = record::from_json<OutletCost>(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, (OutletCost{Amount(7), "USD", "p", std::nullopt})) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_TRUE(read.error().message.starts_with(c.error)) << c.text << ": " << read.error().message;
    }
  }
}

TEST(OutletTestVector, WritesMembersSortedAndFieldsInOrder) {
  OutletTestVector v{json::parse(R"({"b":1,"a":[-1,0.5,"x"]})"), json(nullptr), ""};
  EXPECT_EQ(*record::to_msgpack(v),
            cat({{0x83}, str("input"), {0x82}, str("a"), {0x93, 0xFF, 0xCB, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0},
                 str("x"), str("b"), {0x01}, str("expected_output"), {0xC0}, str("description"), {0xA0}}));
  EXPECT_EQ((*record::to_msgpack(v, {record::Form::Positional}))[0], 0x93);
  EXPECT_EQ(*record::to_json_string(v), R"({"input":{"a":[-1,0.5,"x"],"b":1},"expected_output":null,"description":""})");
  EXPECT_EQ(canonical(*record::to_json_value(v)),
            R"({"description":"","expected_output":null,"input":{"a":[-1,0.5,"x"],"b":1}})");
  for (const auto& bytes : {*record::to_msgpack(v), *record::to_msgpack(v, {record::Form::Positional})}) {
    auto back = record::from_msgpack<OutletTestVector>(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, v);
    EXPECT_TRUE(back->input["a"][1].is_number_float());
  }
}

TEST(OutletTestVector, ReadsEitherFormAndReportsTheFirstFault) {
  const ReadCase cases[] = {
      {"reordered with note", mp([](auto& w) { w.map_header(4); w.str("description"); w.str("d"); w.str("note"); w.map_header(0); w.str("input"); w.uint(1); w.str("expected_output"); w.uint(2); }), nullptr},
      {"positions", mp([](auto& w) { w.map_header(3); w.uint(2); w.str("d"); w.uint(0); w.uint(1); w.uint(1); w.uint(2); }), nullptr},
      {"duplicate input", mp([](auto& w) { w.map_header(2); w.str("input"); w.uint(1); w.str("input"); w.bin(util::Bytes{}); }), "duplicate field `input`"},
      {"missing input and description", mp([](auto& w) { w.map_header(1); w.str("expected_output"); w.uint(1); }), "missing field `input`"},
      {"two elements", mp([](auto& w) { w.array_header(2); w.uint(1); w.uint(2); }), "invalid length 2, expected struct OutletTestVector with 3 elements"},
      {"four elements", mp([](auto& w) { w.array_header(4); w.uint(1); w.uint(2); w.str("d"); w.nil(); }), "array had incorrect length, expected 3"},
      {"description not text", mp([](auto& w) { w.array_header(3); w.uint(1); w.uint(2); w.uint(5); }), "invalid type: integer `5`, expected a string"},
      {"bin input", mp([](auto& w) { w.array_header(3); w.bin(util::Bytes{1}); w.uint(2); w.str("d"); }), "invalid type: byte array, expected any valid JSON value"},
      {"bytes", mp([](auto& w) { w.bin(util::Bytes{1, 2, 3}); }), "invalid type: integer `3`, expected a string"},
      {"two bytes", mp([](auto& w) { w.bin(util::Bytes{1, 2}); }), "invalid length 2, expected struct OutletTestVector with 3 elements"},
      {"boolean", mp([](auto& w) { w.boolean(true); }), "invalid type: boolean `true`, expected struct OutletTestVector"},
  };
  for (const auto& c : cases) {
    auto read = record::from_msgpack<OutletTestVector>(c.bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
      EXPECT_EQ(*read, (OutletTestVector{json(1), json(2), "d"})) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  // A list given as a bin is the list of its bytes.
  using List = std::vector<OutletTestVector>;
  EXPECT_TRUE(record::from_msgpack<List>(mp([](auto& w) { w.bin(util::Bytes{}); })).value().empty());
  EXPECT_EQ(record::from_msgpack<List>(mp([](auto& w) { w.bin(util::Bytes{7, 1}); })).error().message,
            "invalid type: integer `7`, expected struct OutletTestVector");
  EXPECT_TRUE(record::from_json<OutletTestVector>(R"([1,2,"d",3])").error().message.starts_with("trailing characters"));
  EXPECT_EQ(*record::from_json<OutletTestVector>(R"({"input":1,"expected_output":2,"description":"d","n":{}})"),
            (OutletTestVector{json(1), json(2), "d"}));
}

TEST(JsonValueEquality, NumbersCompareByKindAndObjectsIgnoreOrder) {
  struct Case {
    json a, b;
    bool equal;
  };
  const Case cases[] = {
      {json(1), json(1.0), false},
      {json(1), json(1u), true},  // a non-negative signed value is the same number
      {json(-1), json(-1), true},
      {json(1.5), json(1.5), true},
      {json(std::numeric_limits<double>::quiet_NaN()), json(std::numeric_limits<double>::quiet_NaN()), false},
      {json::parse(R"({"a":1,"b":[1,2]})"), json::parse(R"({"b":[1,2],"a":1})"), true},
      {json::parse("[1,2]"), json::parse("[2,1]"), false},
      {json::parse(R"({"a":1})"), json::parse(R"({"a":1.0})"), false},
      {json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":null})"), false},
      {json(nullptr), json(nullptr), true},
      {json(nullptr), json(false), false},
      {json("1"), json(1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_values_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(json_values_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

}  // namespace
