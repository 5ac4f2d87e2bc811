#include "protocol/outlets/outlet_schema.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using nlohmann::json;
using qor::protocol::context::outlets::registry::OutletSchema;

util::Bytes mp_outlet_schema(const std::function<void(msgpack::Writer&)>& build) {
  msgpack::Writer w;
  build(w);
  return w.take();
}

OutletSchema sample(bool with_aggregate) {
  OutletSchema s{json::parse(R"({"type":"object","properties":{"b":{"minimum":-3},"a":{"const":1.5}}})"),
                 json::parse(R"(["ü",null,true,18446744073709551615])"), std::nullopt};
  if (with_aggregate) s.aggregate_schema = json::parse(R"({"x":[]})");
  return s;
}

TEST(OutletSchemaRecord, LeavesAnAbsentAggregateOutOfEveryForm) {
  for (bool with_aggregate : {false, true}) {
    OutletSchema s = sample(with_aggregate);
    auto named = record::to_msgpack(s);
    auto positional = record::to_msgpack(s, {record::Form::Positional});
    ASSERT_TRUE(named && positional);
    EXPECT_EQ((*named)[0], with_aggregate ? 0x83 : 0x82);
    EXPECT_EQ((*positional)[0], with_aggregate ? 0x93 : 0x92);
    for (const auto* bytes : {&*named, &*positional}) {
      auto back = record::from_msgpack<OutletSchema>(*bytes);
      ASSERT_TRUE(back.has_value()) << back.error().message;
      EXPECT_EQ(back->input_schema, s.input_schema);
      EXPECT_EQ(back->output_schema, s.output_schema);
      EXPECT_EQ(back->aggregate_schema, s.aggregate_schema);
      // Numbers keep their kind.
      EXPECT_TRUE(back->input_schema["properties"]["a"]["const"].is_number_float());
      EXPECT_TRUE(back->input_schema["properties"]["b"]["minimum"].is_number_integer());
    }
  }
  EXPECT_EQ(*record::to_json_string(sample(false)),
            R"({"input_schema":{"properties":{"a":{"const":1.5},"b":{"minimum":-3}},"type":"object"},)"
            R"("output_schema":["ü",null,true,18446744073709551615]})");
  EXPECT_EQ(*record::to_json_string(sample(true)).map([](auto s) { return s.substr(s.rfind(",\"agg")); }),
            R"(,"aggregate_schema":{"x":[]}})");
  EXPECT_EQ(to_debug_string(OutletSchema{json(1), json::object(), std::nullopt}),
            "OutletSchema { input_schema: 1, output_schema: {}, aggregate_schema: None }");
}

TEST(OutletSchemaRecord, WritesSchemasAsTheirMessagePackCounterparts) {
  OutletSchema s{json(1), json(-1), json(0.5)};
  EXPECT_EQ(*record::to_msgpack(s, {record::Form::Positional}),
            (util::Bytes{0x93, 0x01, 0xFF, 0xCB, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0}));
  OutletSchema keys{json::parse(R"({"b":1,"a":2})"), json(nullptr), std::nullopt};
  EXPECT_EQ(*record::to_msgpack(keys, {record::Form::Positional}),
            (util::Bytes{0x92, 0x82, 0xA1, 'a', 0x02, 0xA1, 'b', 0x01, 0xC0}));
}

struct ReadCaseOutletSchema {
  const char* name;
  util::Bytes bytes;
  const char* error;  // nullptr: reads
};

TEST(OutletSchemaRecord, ReadsEitherFormAndReportsTheFirstFault) {
  auto key = [](msgpack::Writer& w, const char* k) { w.str(k); };
  const ReadCaseOutletSchema cases[] = {
      {"extra key skipped", mp_outlet_schema([&](auto& w) { w.map_header(3); key(w, "output_schema"); w.uint(2); key(w, "comment"); w.map_header(1); w.uint(1); w.bin(util::Bytes{1}); key(w, "input_schema"); w.uint(1); }), nullptr},
      {"nil aggregate", mp_outlet_schema([&](auto& w) { w.map_header(3); key(w, "input_schema"); w.uint(1); key(w, "output_schema"); w.uint(2); key(w, "aggregate_schema"); w.nil(); }), nullptr},
      {"positions as keys", mp_outlet_schema([&](auto& w) { w.map_header(3); w.uint(1); w.uint(2); w.uint(0); w.uint(1); w.uint(3); w.str("skipped"); }), nullptr},
      {"bin names a field", mp_outlet_schema([&](auto& w) { w.map_header(2); w.bin(util::Bytes{'i','n','p','u','t','_','s','c','h','e','m','a'}); w.uint(1); key(w, "output_schema"); w.uint(2); }), nullptr},
      {"three with nil", mp_outlet_schema([](auto& w) { w.array_header(3); w.uint(1); w.uint(2); w.nil(); }), nullptr},
      {"two bytes", mp_outlet_schema([](auto& w) { w.bin(util::Bytes{1, 2}); }), nullptr},
      {"missing output", mp_outlet_schema([&](auto& w) { w.map_header(1); key(w, "input_schema"); w.uint(1); }), "missing field `output_schema`"},
      {"missing both", mp_outlet_schema([](auto& w) { w.map_header(0); }), "missing field `input_schema`"},
      {"duplicate", mp_outlet_schema([&](auto& w) { w.map_header(2); key(w, "output_schema"); w.uint(1); key(w, "output_schema"); w.uint(1); }), "duplicate field `output_schema`"},
      {"negative key", mp_outlet_schema([](auto& w) { w.map_header(1); w.sint(-1); w.uint(1); }), "invalid type: integer `-1`, expected field identifier"},
      {"empty array", mp_outlet_schema([](auto& w) { w.array_header(0); }), "invalid length 0, expected struct OutletSchema with 3 elements"},
      {"one element", mp_outlet_schema([](auto& w) { w.array_header(1); w.uint(1); }), "invalid length 1, expected struct OutletSchema with 3 elements"},
      {"four elements", mp_outlet_schema([](auto& w) { w.array_header(4); for (int i = 0; i < 4; ++i) w.uint(1); }), "array had incorrect length, expected 3"},
      {"three bytes", mp_outlet_schema([](auto& w) { w.bin(util::Bytes{1, 2, 7}); }), "invalid type: integer `7`, expected option"},
      {"one byte", mp_outlet_schema([](auto& w) { w.bin(util::Bytes{1}); }), "invalid length 1, expected struct OutletSchema with 3 elements"},
      {"nil record", mp_outlet_schema([](auto& w) { w.nil(); }), "invalid type: unit value, expected struct OutletSchema"},
      {"string record", mp_outlet_schema([](auto& w) { w.str("x"); }), "invalid type: string \"x\", expected struct OutletSchema"},
      {"bin schema", mp_outlet_schema([](auto& w) { w.array_header(2); w.bin(util::Bytes{1}); w.uint(1); }), "invalid type: byte array, expected any valid JSON value"},
      {"nested bin", mp_outlet_schema([](auto& w) { w.array_header(2); w.uint(1); w.array_header(1); w.bin(util::Bytes{}); }), "invalid type: byte array, expected any valid JSON value"},
      {"ext schema", mp_outlet_schema([](auto& w) { w.array_header(2); w.uint(1); w.ext(1, util::Bytes{0}); }), "invalid type: newtype struct, expected any valid JSON value"},
      {"integer map key", mp_outlet_schema([](auto& w) { w.array_header(2); w.uint(1); w.map_header(1); w.uint(1); w.uint(1); }), "invalid type: integer `1`, expected a string key"},
  };
  for (const auto& c : cases) {
    auto read = record::from_msgpack<OutletSchema>(c.bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
      EXPECT_EQ(read->input_schema, json(1)) << c.name;
      EXPECT_EQ(read->output_schema, json(2)) << c.name;
      EXPECT_FALSE(read->aggregate_schema.has_value()) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
}

TEST(OutletSchemaRecord, ReadsJsonWithPositions) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads; else the beginning of the error text
  };
  const Case cases[] = {
      {R"({"output_schema":2,"comment":[{}],"input_schema":1})", nullptr},
      {R"({"input_schema":1,"output_schema":2,"aggregate_schema":null})", nullptr},
      {R"([1,2])", nullptr},
      {R"([1, 2, null])", nullptr},
      {R"({"input_schema":1})", "missing field `output_schema` at line 1 column 18"},
      {R"({"input_schema":1,"input_schema":1})", "duplicate field `input_schema` at line 1 column "},
      {R"([1,2,3,4])", "trailing characters at line 1 column "},
      {R"([1])", "invalid length 1, expected struct OutletSchema with 3 elements at line 1 column "},
      {R"("x")", "invalid type: string \"x\", expected struct OutletSchema at line 1 column "},
      {R"({"input_schema":1,"output_schema":[1,)", "EOF while parsing a value at line 1 column "},
  };
  for (const auto& c : cases) {
    auto read = record::from_json<OutletSchema>(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
      EXPECT_EQ(read->input_schema, json(1)) << c.text;
      EXPECT_EQ(read->output_schema, json(2)) << c.text;
      EXPECT_FALSE(read->aggregate_schema.has_value()) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_TRUE(read.error().message.starts_with(c.error)) << c.text << ": " << read.error().message;
    }
  }
  // What the JSON writer produces reads back unchanged.
  OutletSchema s = sample(true);
  auto back = record::from_json<OutletSchema>(*record::to_json_string(s));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->input_schema, s.input_schema);
  EXPECT_EQ(back->output_schema, s.output_schema);
  EXPECT_EQ(back->aggregate_schema, s.aggregate_schema);
}

}  // namespace
