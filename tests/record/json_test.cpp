#include <gtest/gtest.h>

#include "example_record.h"
#include "jsonio/reader.h"

namespace {

using example::Provenance;

template <class T>
std::string json_error(std::string_view text) {
  auto r = record::from_json<T>(text);
  return r ? std::string("(accepted)") : r.error().message;
}

Provenance sample() {
  Provenance p;
  p.source_context = "ctx";
  p.counterparties = {"did:dht:x"};
  p.discovery_method = example::SharedContext{{"s"}};
  p.age = {1, 2};
  p.chain_depth = 3;
  p.payment_amount = 18446744073709551615ull;
  p.payment_receipt_id = std::array<std::uint8_t, 32>{};
  (*p.payment_receipt_id)[31] = 255;
  return p;
}

TEST(RecordJson, RoundTripsAndReadsEveryForm) {
  auto text = *record::to_json_string(sample());
  auto back = record::from_json<Provenance>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, sample());

  struct Case {
    const char* what;
    std::string text;
    record::Duration want;
  } cases[] = {
      {"object", R"({"secs":1,"nanos":2})", {1, 2}},
      {"reordered with whitespace and an unknown member", " {\n \"nanos\" : 2 ,\"x\":[{\"y\":null}], \"secs\":1 }\n", {1, 2}},
      {"array", "[1,2]", {1, 2}},
      {"carry", "[1,1000000001]", {2, 1}},
  };
  for (const auto& c : cases) {
    auto r = record::from_json<record::Duration>(c.text);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.what;
  }
  using example::Discovery;
  EXPECT_EQ(*record::from_json<Discovery>(R"("None")"), Discovery{example::OutOfBand{}});
  EXPECT_EQ(*record::from_json<Discovery>(R"({"OutOfBand":null})"), Discovery{example::OutOfBand{}});
  EXPECT_EQ(*record::from_json<Discovery>(R"({ "Registry" : "r" })"), Discovery{example::Registry{{"r"}}});
  // Optional members left out read as absent.
  auto minimal = record::from_json<Provenance>(
      R"({"source_context":"c","source_type":"Persistent","counterparties":[],"discovery_method":"OutOfBand",)"
      R"("age":{"secs":0,"nanos":0},"memory_scope":"Full","chain_depth":0})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_FALSE(minimal->purpose || minimal->chain_path || minimal->payment_amount || minimal->payment_receipt_id);
}

TEST(RecordJson, RefusesMalformedInputWithPositions) {
  using D = record::Duration;
  using example::Discovery;
  std::string deep_skipped = R"({"secs":1,"nanos":2,"x":)" + std::string(300, '[') + std::string(300, ']') + "}";
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"missing field", json_error<D>(R"({"secs":1})"), "missing field `nanos` at line 1 column 10"},
      {"missing on a later line", json_error<D>("{\n  \"nanos\": 1\n}"), "missing field `secs` at line 3 column 1"},
      {"repeated field", json_error<D>(R"({"secs":1,"secs":1,"nanos":0})"), "duplicate field `secs` at line 1 column 17"},
      {"short array", json_error<D>("[1]"), "invalid length 1, expected struct Duration with 2 elements at line 1 column 3"},
      {"long array", json_error<D>("[1,2,3]"), "trailing characters at line 1 column 6"},
      {"string for a record", json_error<D>(R"("x")"), "invalid type: string \"x\", expected struct Duration at line 1 column 3"},
      {"string for an integer", json_error<D>(R"({"secs":"1","nanos":0})"), "invalid type: string \"1\", expected u64 at line 1 column 11"},
      {"float for an integer", json_error<D>(R"({"secs":1.5,"nanos":0})"), "invalid type: floating point `1.5`, expected u64 at line 1 column 11"},
      {"negative", json_error<D>(R"({"secs":-1,"nanos":0})"), "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {"null for a required field", json_error<D>(R"({"secs":null,"nanos":0})"), "invalid type: unit value, expected u64 at line 1 column 12"},
      {"missing comma", json_error<D>(R"({"secs":1 "nanos":2})"), "expected `,` or `}` at line 1 column 11"},
      {"trailing comma", json_error<D>(R"({"secs":1,"nanos":2,})"), "trailing comma at line 1 column 21"},
      {"key not a string", json_error<D>(R"({secs:1})"), "key must be a string at line 1 column 2"},
      {"empty text", json_error<D>(""), "EOF while parsing a value at line 1 column 0"},
      {"cut short", json_error<D>(R"({"secs":1)"), "EOF while parsing an object at line 1 column 9"},
      {"text after the value", json_error<D>(R"({"secs":1,"nanos":2} x)"), "trailing characters at line 1 column 22"},
      {"not JSON", json_error<D>("{\"secs\":tru}"), "expected ident at line 1 column 12"},
      {"bad escape", json_error<Provenance>(R"({"source_context":"\q"})"), "invalid escape at line 1 column 21"},
      {"control character", json_error<Provenance>("{\"source_context\":\"a\x01\"}"),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
      {"unknown variant", json_error<Discovery>(R"("Nope")"),
       "unknown variant `Nope`, expected one of `SharedContext`, `Registry`, `None`, `OutOfBand` at line 1 column 6"},
      {"payload variant named bare", json_error<Discovery>(R"("Registry")"),
       "invalid type: unit variant, expected newtype variant at line 1 column 10"},
      {"number for a variant", json_error<Discovery>("2"), "invalid type: integer `2`, expected enum Discovery at line 1 column 1"},
      {"unit variant with a value", json_error<Discovery>(R"({"None":1})"), "invalid type: integer `1`, expected unit at line 1 column 9"},
      {"second member in a variant", json_error<Discovery>(R"({"Registry":"r","x":1})"), "expected value at line 1 column 15"},
      {"amount as a number", json_error<Provenance>(R"({"payment_amount":7})"), "invalid type: integer `7`, expected an amount at line 1 column 19"},
      {"amount with a leading zero", json_error<Provenance>(R"({"payment_amount":"07"})"),
       "invalid value: string \"07\", expected an amount at line 1 column 22"},
      {"byte array too short", json_error<Provenance>(R"({"payment_receipt_id":[1,2]})"),
       "invalid length 2, expected an array of length 32 at line 1 column 27"},
      {"byte above 255", json_error<Provenance>(R"({"payment_receipt_id":[256]})"),
       "invalid value: integer `256`, expected u8 at line 1 column 26"},
      {"deep nesting under an unknown key is skipped, then the record is incomplete", json_error<Provenance>(deep_skipped),
       "missing field `source_context` at line 1 column 625"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_TRUE(record::from_json<D>(deep_skipped)) << "a skipped value does not count against the depth limit";
}

TEST(JsonValues, NestAtMost127LevelsAndCanRefuseRepeatedKeys) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(jsonio::parse(nested(127)));
  auto deep = jsonio::parse(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  auto huge = jsonio::parse(nested(100000));
  EXPECT_FALSE(huge);

  EXPECT_EQ((*jsonio::parse(R"({"a":1,"a":2})"))["a"], 2);
  auto dup = jsonio::parse(R"({"a":1,"a":2})", true);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate key `a` at line 1 column 11");

  auto v = jsonio::parse(R"({"s":"\ud83d\ude02\u00e9\/","n":[-0,1e2,18446744073709551615,18446744073709551616]})");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ((*v)["s"], "\xF0\x9F\x98\x82\xC3\xA9/");
  EXPECT_EQ((*v)["n"][2], 18446744073709551615ull);
  EXPECT_TRUE((*v)["n"][3].is_number_float());
  struct Case {
    const char* text;
    const char* error;
  } bad[] = {
      {R"("\ud83d")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ude02")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : bad) {
    auto r = jsonio::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

}  // namespace
