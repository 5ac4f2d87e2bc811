#include "protocol/outlets/registration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
using qor::protocol::context::outlets::OutletKind;
using namespace qor::protocol::context::outlets::registration;
using qor::protocol::economy::types::Amount;

util::Bytes mp_registration(const std::function<void(msgpack::Writer&)>& build) {
  msgpack::Writer w;
  build(w);
  return w.take();
}

OutletRegistration sample_registration() {
  OutletRegistration r;
  r.outlet_id = "weather";
  r.kind = OutletKind::Query;
  r.name = "Weather";
  r.description = "Forecasts";
  r.schema = OutletSchema{json::parse(R"({"type":"object","properties":{"city":{},"days":{}}})"),
                          json::parse(R"({"type":"object"})"), std::nullopt};
  r.implementation_hash.fill(0);
  r.implementation_hash[31] = 0xFF;
  r.test_vectors = {OutletTestVector{json::parse(R"({"city":"Oslo"})"), json(1.5), "oslo"}};
  r.operator_did = "did:dht:abc";
  r.cost = OutletCost{Amount(0), "USD", "did:dht:abc", std::nullopt};
  r.message_catalog = {MessageTemplate{"hello", "Hi {name}"}};
  r.registered_at = 4294967296ULL;
  r.signature = {1, 200};
  return r;
}

// The seven required fields, keyed by name, then `extra` entries.
using Entry = std::pair<std::function<void(msgpack::Writer&)>, std::function<void(msgpack::Writer&)>>;
util::Bytes required_map(std::vector<std::string> leave_out, std::vector<Entry> extra = {}) {
  std::vector<Entry> entries;
  auto add = [&](std::string name, std::function<void(msgpack::Writer&)> value) {
    for (const auto& l : leave_out) {
      if (l == name) return;
    }
    entries.push_back({[name](auto& w) { w.str(name); }, std::move(value)});
  };
  add("outlet_id", [](auto& w) { w.str("o"); });
  add("name", [](auto& w) { w.str("n"); });
  add("description", [](auto& w) { w.str("d"); });
  add("schema", [](auto& w) { w.array_header(2); w.uint(1); w.uint(2); });
  add("implementation_hash", [](auto& w) { w.array_header(32); for (int i = 0; i < 32; ++i) w.uint(i); });
  add("test_vectors", [](auto& w) { w.array_header(0); });
  add("operator_did", [](auto& w) { w.str("not a did"); });
  for (auto& e : extra) entries.push_back(std::move(e));
  return mp_registration([&](auto& w) {
    w.map_header(entries.size());
    for (const auto& [k, v] : entries) {
      k(w);
      v(w);
    }
  });
}

// A positional form of n elements (nil cost at position 8).
util::Bytes required_array(std::size_t n) {
  const std::vector<std::function<void(msgpack::Writer&)>> values = {
      [](auto& w) { w.str("o"); },
      [](auto& w) { w.str("query"); },
      [](auto& w) { w.str("n"); },
      [](auto& w) { w.str("d"); },
      [](auto& w) { w.array_header(2); w.uint(1); w.uint(2); },
      [](auto& w) { w.array_header(32); for (int i = 0; i < 32; ++i) w.uint(i); },
      [](auto& w) { w.array_header(0); },
      [](auto& w) { w.str("not a did"); },
      [](auto& w) { w.nil(); },
      [](auto& w) { w.array_header(0); },
      [](auto& w) { w.uint(9); },
      [](auto& w) { w.array_header(0); },
      [](auto& w) { w.nil(); },
  };
  return mp_registration([&](auto& w) {
    w.array_header(n);
    for (std::size_t i = 0; i < n; ++i) values[i](w);
  });
}

TEST(OutletRegistration, WritesAllTwelveFieldsInEveryForm) {
  OutletRegistration r = sample_registration();
  auto named = *record::to_msgpack(r);
  auto positional = *record::to_msgpack(r, {record::Form::Positional});
  EXPECT_EQ(named[0], 0x8C);
  EXPECT_EQ(named[1], 0xA9);  // "outlet_id"
  EXPECT_EQ(positional[0], 0x9C);
  // The hash is an array of 32 integers, 0xFF as 0xCC 0xFF; 2^32 takes uint 64;
  // the signature is an integer array too.
  util::Bytes hash = {0xDC, 0x00, 0x20};
  hash.insert(hash.end(), 31, 0x00);
  hash.insert(hash.end(), {0xCC, 0xFF});
  EXPECT_NE(std::search(positional.begin(), positional.end(), hash.begin(), hash.end()), positional.end());
  const util::Bytes tail = {0xCF, 0, 0, 0, 1, 0, 0, 0, 0, 0x92, 0x01, 0xCC, 0xC8};
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), positional.rbegin()));
  const util::Bytes named_tail = {0xA9, 's', 'i', 'g', 'n', 'a', 't', 'u', 'r', 'e', 0x92, 0x01, 0xCC, 0xC8};
  EXPECT_TRUE(std::equal(named_tail.rbegin(), named_tail.rend(), named.rbegin()));

  for (const auto& bytes : {named, positional}) {
    auto back = record::from_msgpack<OutletRegistration>(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, r);
    EXPECT_TRUE(back->test_vectors[0].expected_output.is_number_float());
  }
  auto text = *record::to_json_string(r);
  std::string zeros;
  for (int i = 0; i < 31; ++i) zeros += "0,";
  EXPECT_EQ(text, R"({"outlet_id":"weather","kind":"query","name":"Weather","description":"Forecasts",)"
                  R"("schema":{"input_schema":{"properties":{"city":{},"days":{}},"type":"object"},)"
                  R"("output_schema":{"type":"object"}},"implementation_hash":[)" + zeros + R"(255],)"
                  R"("test_vectors":[{"input":{"city":"Oslo"},"expected_output":1.5,"description":"oslo"}],)"
                  R"("operator_did":"did:dht:abc","cost":{"amount":"0","currency":"USD","payee":"did:dht:abc"},)"
                  R"("message_catalog":[{"key":"hello","template":"Hi {name}"}],"registered_at":4294967296,)"
                  R"("signature":[1,200]})");
  EXPECT_EQ(record::from_json<OutletRegistration>(text).value(), r);

  // Deep copy: changing the copy leaves the source alone.
  OutletRegistration copy = r;
  copy.test_vectors[0].input["city"] = "Bergen";
  copy.schema.input_schema["type"] = "array";
  EXPECT_EQ(r.test_vectors[0].input["city"], "Oslo");
  EXPECT_EQ(r.schema.input_schema["type"], "object");
}

TEST(OutletRegistration, CanonicalJsonSortsMembersAndKeepsANullCost) {
  OutletRegistration r = sample_registration();
  r.cost.reset();
  auto canon = to_canonical_json(r);
  ASSERT_TRUE(canon.has_value()) << canon.error();
  std::string text(canon->begin(), canon->end());
  EXPECT_TRUE(text.starts_with(R"({"cost":null,"description":"Forecasts","implementation_hash":[0,)")) << text;
  EXPECT_TRUE(text.ends_with(R"("test_vectors":[{"description":"oslo","expected_output":1.5,"input":{"city":"Oslo"}}]})"))
      << text;
  EXPECT_NE(text.find(R"("kind":"query","message_catalog":[{"key":"hello","template":"Hi {name}"}],"name":"Weather")"),
            std::string::npos);
  // Equal field values give equal bytes.
  EXPECT_EQ(*to_canonical_json(r), *to_canonical_json(OutletRegistration(r)));
}

TEST(OutletRegistration, MapFormDefaultsAndFaults) {
  auto i = [](std::uint64_t n) { return [n](msgpack::Writer& w) { w.uint(n); }; };
  auto s = [](const char* t) { return [t](msgpack::Writer& w) { w.str(t); }; };
  auto nil = [](msgpack::Writer& w) { w.nil(); };
  // Keyed by position, in a scrambled order.
  util::Bytes by_position = mp_registration([](auto& w) {
    w.map_header(9);
    w.uint(7); w.str("not a did");
    w.uint(0); w.str("o");
    w.uint(2); w.str("n");
    w.uint(3); w.str("d");
    w.uint(4); w.array_header(2); w.uint(1); w.uint(2);
    w.uint(5); w.array_header(32); for (int k = 0; k < 32; ++k) w.uint(k);
    w.uint(6); w.array_header(0);
    w.uint(12); w.str("skipped");
    w.uint(99); w.map_header(1); w.str("x"); w.array_header(1); w.map_header(0);
  });
  struct Case {
    const char* name;
    util::Bytes bytes;
    const char* error;  // nullptr: reads with every default
  };
  const Case cases[] = {
      {"required only", required_map({}), nullptr},
      {"keyed by position", by_position, nullptr},
      {"nil cost", required_map({}, {{s("cost"), nil}}), nullptr},
      {"nested unknown skipped", required_map({}, {{s("extra"), [](auto& w) { w.map_header(1); w.str("a"); w.array_header(2); w.map_header(0); w.bin(util::Bytes{1}); }}}), nullptr},
      {"Outlet_id is unrecognised", required_map({"outlet_id"}, {{s("Outlet_id"), s("o")}}), "missing field `outlet_id`"},
      {"empty", mp_registration([](auto& w) { w.map_header(0); }), "missing field `outlet_id`"},
      {"only operator", mp_registration([](auto& w) { w.map_header(1); w.str("operator_did"); w.str("x"); }), "missing field `outlet_id`"},
      {"no operator", required_map({"operator_did"}), "missing field `operator_did`"},
      {"name twice", required_map({}, {{s("name"), i(1)}}), "duplicate field `name`"},
      {"cost twice after nil", required_map({}, {{s("cost"), nil}, {s("cost"), [](auto& w) { w.ext(1, util::Bytes{}); }}}), "duplicate field `cost`"},
      {"signed key", required_map({}, {{[](auto& w) { w.sint(-1); }, nil}}), "invalid type: integer `-1`, expected field identifier"},
      {"kind Query", required_map({}, {{s("kind"), s("Query")}}), "unknown variant `Query`, expected `query` or `action`"},
      {"kind 2", required_map({}, {{s("kind"), i(2)}}), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"kind action to 0", required_map({}, {{s("kind"), [](auto& w) { w.map_header(1); w.str("action"); w.uint(0); }}}), ""},  // refused, in the codec's words
      {"kind nil", required_map({}, {{s("kind"), nil}}), "invalid type: unit value, expected variant identifier"},
      {"hash 31 bytes", required_map({"implementation_hash"}, {{s("implementation_hash"), [](auto& w) { w.bin(util::Bytes(31, 1)); }}}), "invalid length 31, expected an array of length 32"},
      {"hash 33 integers", required_map({"implementation_hash"}, {{s("implementation_hash"), [](auto& w) { w.array_header(33); for (int k = 0; k < 33; ++k) w.uint(1); }}}), "array had incorrect length, expected 32"},
      {"hash byte 256", required_map({"implementation_hash"}, {{s("implementation_hash"), [](auto& w) { w.array_header(32); w.uint(256); }}}), "invalid value: integer `256`, expected u8"},
      {"negative time", required_map({}, {{s("registered_at"), [](auto& w) { w.sint(-1); }}}), "invalid value: integer `-1`, expected u64"},
      {"float time", required_map({}, {{s("registered_at"), [](auto& w) { w.f64(1.5); }}}), "invalid type: floating point `1.5`, expected u64"},
      {"name not utf-8", required_map({"name"}, {{s("name"), [](auto& w) { w.raw(util::Bytes{0xA1, 0xFF}); }}}), "invalid utf8"},
      {"key not utf-8 skipped", required_map({}, {{[](auto& w) { w.raw(util::Bytes{0xA1, 0xFF}); }, nil}}), nullptr},
      {"bad vector", required_map({"test_vectors"}, {{s("test_vectors"), [](auto& w) { w.bin(util::Bytes{4}); }}}), "invalid type: integer `4`, expected struct OutletTestVector"},
      {"catalogue entry short", required_map({}, {{s("message_catalog"), [](auto& w) { w.array_header(1); w.map_header(1); w.str("key"); w.str("k"); }}}), "missing field `template`"},
  };
  for (const auto& c : cases) {
    auto read = record::from_msgpack<OutletRegistration>(c.bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
      EXPECT_EQ(read->outlet_id, "o") << c.name;
      EXPECT_EQ(read->kind, OutletKind::Action) << c.name;
      EXPECT_EQ(read->implementation_hash[31], 31) << c.name;
      EXPECT_EQ(read->operator_did, "not a did") << c.name;
      EXPECT_FALSE(read->cost.has_value()) << c.name;
      EXPECT_TRUE(read->message_catalog.empty()) << c.name;
      EXPECT_EQ(read->registered_at, 0u) << c.name;
      EXPECT_TRUE(read->signature.empty()) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << c.name << ": " << read.error().message;
    }
  }
  // Re-encoding the seven-field map writes all twelve entries, cost as nil.
  auto minimal = *record::from_msgpack<OutletRegistration>(required_map({}));
  auto again = *record::to_msgpack(minimal);
  EXPECT_EQ(again[0], 0x8C);
  const util::Bytes cost_nil = {0xA4, 'c', 'o', 's', 't', 0xC0};
  EXPECT_NE(std::search(again.begin(), again.end(), cost_nil.begin(), cost_nil.end()), again.end());
  // One-entry kind maps and integer kinds.
  auto kind_of = [&](std::function<void(msgpack::Writer&)> k) {
    return record::from_msgpack<OutletRegistration>(required_map({}, {{s("kind"), std::move(k)}}));
  };
  EXPECT_EQ(kind_of([](auto& w) { w.map_header(1); w.str("action"); w.nil(); })->kind, OutletKind::Action);
  EXPECT_EQ(kind_of(i(0))->kind, OutletKind::Query);
  EXPECT_EQ(kind_of(i(1))->kind, OutletKind::Action);
  EXPECT_EQ(kind_of([](auto& w) { w.bin(util::Bytes{'q', 'u', 'e', 'r', 'y'}); })->kind, OutletKind::Query);
  // A 40-byte bin hash is refused rather than cut down to 32 bytes unseen.
  auto long_hash = record::from_msgpack<OutletRegistration>(
      required_map({"implementation_hash"}, {{s("implementation_hash"), [](auto& w) { w.bin(util::Bytes(40, 1)); }}}));
  ASSERT_FALSE(long_hash.has_value());
  EXPECT_EQ(long_hash.error().message, "array had incorrect length, expected 32");
  auto exact_hash = record::from_msgpack<OutletRegistration>(
      required_map({"implementation_hash"}, {{s("implementation_hash"), [](auto& w) { w.bin(util::Bytes(32, 7)); }}}));
  ASSERT_TRUE(exact_hash.has_value()) << exact_hash.error().message;
  EXPECT_EQ(exact_hash->implementation_hash[0], 7);
}

TEST(OutletRegistration, ArrayFormLengths) {
  const char* expect = ", expected struct OutletRegistration with 12 elements";
  struct Case {
    std::size_t n;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {0, std::string("invalid length 0") + expect}, {1, std::string("invalid length 2") + expect},
      {2, std::string("invalid length 2") + expect}, {3, std::string("invalid length 3") + expect},
      {8, std::string("invalid length 8") + expect}, {9, ""}, {11, ""}, {12, ""},
      {13, "array had incorrect length, expected 12"},
  };
  for (const auto& c : cases) {
    auto read = record::from_msgpack<OutletRegistration>(required_array(c.n));
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.n << ": " << read.error().message;
      EXPECT_EQ(read->kind, OutletKind::Query);
      EXPECT_EQ(read->registered_at, c.n >= 11 ? 9u : 0u);
    } else {
      ASSERT_FALSE(read.has_value()) << c.n;
      EXPECT_EQ(read.error().message, c.error) << c.n;
    }
  }
  // Other values where a registration belongs.
  auto error_of = [](util::Bytes b) { return record::from_msgpack<OutletRegistration>(b).error().message; };
  EXPECT_EQ(error_of(mp_registration([](auto& w) { w.bin(util::Bytes{}); })), std::string("invalid length 0") + expect);
  EXPECT_EQ(error_of(mp_registration([](auto& w) { w.bin(util::Bytes{5, 6}); })), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(mp_registration([](auto& w) { w.uint(5); })), "invalid type: integer `5`, expected struct OutletRegistration");
  EXPECT_EQ(error_of(mp_registration([](auto& w) { w.str("x"); })), "invalid type: string \"x\", expected struct OutletRegistration");
  // Lists of registrations.
  using List = std::vector<OutletRegistration>;
  EXPECT_TRUE(record::from_msgpack<List>(mp_registration([](auto& w) { w.bin(util::Bytes{}); })).value().empty());
  EXPECT_EQ(record::from_msgpack<List>(mp_registration([](auto& w) { w.bin(util::Bytes{3}); })).error().message,
            "invalid type: integer `3`, expected struct OutletRegistration");
}

TEST(OutletRegistration, JsonReader) {
  std::string zeros = "[";
  for (int k = 0; k < 32; ++k) zeros += k ? ",0" : "0";
  zeros += "]";
  const std::string head = R"({"outlet_id":"o","name":"n","description":"d","schema":[1,2],"implementation_hash":)" +
                           zeros + R"(,"test_vectors":[],"operator_did":"x")";
  const std::string positional8 = R"(["o","action","n","d",[1,2],)" + zeros + R"(,[],"x")";
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {head + "}", nullptr},
      {head + R"(,"cost":null,"Kind":"query","more":[{"a":[]}]})", nullptr},
      {positional8 + ",null]", nullptr},
      {positional8 + R"(,null,[],0,[]])", nullptr},
      {"{}", "missing field `outlet_id` at line 1 column 2"},
      {head + R"(,"cost":null,"cost":null})", "duplicate field `cost` at line 1 column "},
      {head + R"(,"kind":"Query"})", "unknown variant `Query`, expected `query` or `action` at line 1 column "},
      {head + R"(,"registered_at":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column "},
      {head + R"(,"registered_at":-1})", "invalid value: integer `-1`, expected u64 at line 1 column "},
      {head + R"(,"signature":"0102"})", "invalid type: string \"0102\", expected a sequence at line 1 column "},
      {positional8 + "]", "invalid length 8, expected struct OutletRegistration with 12 elements at line 1 column "},
      {R"(["o"])", "invalid length 2, expected struct OutletRegistration with 12 elements at line 1 column "},
      {"[]", "invalid length 0, expected struct OutletRegistration with 12 elements at line 1 column "},
      {positional8 + R"(,null,[],0,[],1])", "trailing characters at line 1 column "},
      {positional8 + R"(,null,[],0,[],])", "trailing comma at line 1 column "},
      {"5", "invalid type: integer `5`, expected struct OutletRegistration at line 1 column "},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto read = record::from_json<OutletRegistration>(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
      EXPECT_EQ(read->kind, OutletKind::Action) << c.text;
      EXPECT_FALSE(read->cost.has_value()) << c.text;
      EXPECT_EQ(read->schema.output_schema, json(2)) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_TRUE(read.error().message.starts_with(c.error)) << c.text << ": " << read.error().message;
    }
  }
}

}  // namespace
