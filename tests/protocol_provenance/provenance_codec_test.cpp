#include "protocol/provenance/provenance.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace {

using namespace qor::protocol::provenance;
using record::Form;
using qor::protocol::params::MemoryScope;
using qor::did::DID;

DataProvenance minimal() {
  DataProvenance p;
  p.source_context = "c";
  return p;
}

DataProvenance full() {
  DataProvenance p;
  p.source_context = "ctx-1";
  p.source_type = SourceType::Summary;
  p.counterparties = {DID::from("did:dht:a"), DID::from("not a did")};
  p.purpose = "research";
  p.discovery_method = Registry{"reg-9"};
  p.age = {90, 5};
  p.memory_scope = MemoryScope::Ephemeral;
  p.chain_depth = 255;
  p.chain_path = std::vector<std::string>{"a", "b"};
  p.payment_amount = UINT64_MAX;
  p.payment_adapter = "lightning";
  p.payment_receipt_id = std::array<std::uint8_t, 32>{};
  (*p.payment_receipt_id)[0] = 200;
  return p;
}

TEST(DataProvenance, ByteExactPositionalForm) {
  auto bytes = record::to_msgpack(minimal(), {Form::Positional});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(util::hex_encode(*bytes),
            "9ca163aa50657273697374656e7490c0a94f75744f6642616e64920000a446756c6c00c0c0c0c0");
  EXPECT_EQ(bytes->size(), 39u);
  auto named = record::to_msgpack(minimal()).value();
  EXPECT_EQ(named[0], 0x8C);
}

TEST(DataProvenance, RoundTripsInEveryForm) {
  for (const auto& p : {minimal(), full()}) {
    for (auto form : {Form::Named, Form::Positional}) {
      auto bytes = record::to_msgpack(p, {form}).value();
      auto back = record::from_msgpack<DataProvenance>(bytes);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(*back, p);
    }
  }
}

TEST(DataProvenance, JsonForm) {
  EXPECT_EQ(record::to_json_string(full()).value(),
            R"({"source_context":"ctx-1","source_type":"Summary","counterparties":["did:dht:a","not a did"],)"
            R"("purpose":"research","discovery_method":{"Registry":"reg-9"},"age":{"secs":90,"nanos":5},)"
            R"("memory_scope":"Ephemeral","chain_depth":255,"chain_path":["a","b"],)"
            R"("payment_amount":"18446744073709551615","payment_adapter":"lightning","payment_receipt_id":[200,)" +
                std::string("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}"));
  EXPECT_EQ(record::to_json_string(minimal()).value(),
            R"({"source_context":"c","source_type":"Persistent","counterparties":[],"purpose":null,)"
            R"("discovery_method":"OutOfBand","age":{"secs":0,"nanos":0},"memory_scope":"Full","chain_depth":0,)"
            R"("chain_path":null,"payment_amount":null,"payment_adapter":null,"payment_receipt_id":null})");
}

TEST(DataProvenance, CanonicalAmountText) {
  EXPECT_EQ(parse_canonical_amount("0"), 0u);
  EXPECT_EQ(parse_canonical_amount("18446744073709551615"), UINT64_MAX);
  for (auto bad : {"", "007", "-1", "+5", "18446744073709551616", "1.0", " 1"}) {
    EXPECT_FALSE(parse_canonical_amount(bad)) << bad;
  }
}

}  // namespace

namespace {

// Writes a named-form provenance map, with `edit` changing entries.
util::Bytes provenance_map(const std::function<void(msgpack::Writer&, int&)>& extra, std::set<std::string> skip = {},
                           std::map<std::string, std::function<void(msgpack::Writer&)>> replace = {}) {
  auto base = record::to_msgpack(minimal(), {Form::Positional}).value();
  msgpack::Reader r(base);
  (void)r.enter_array();
  static const char* NAMES[] = {"source_context", "source_type", "counterparties", "purpose",
                                "discovery_method", "age", "memory_scope", "chain_depth",
                                "chain_path", "payment_amount", "payment_adapter", "payment_receipt_id"};
  msgpack::Writer body;
  int count = 0;
  for (auto* name : NAMES) {
    auto v = r.read_value().value();
    if (skip.contains(name)) continue;
    body.str(name);
    if (auto it = replace.find(name); it != replace.end()) {
      it->second(body);
    } else {
      msgpack::write_value(body, v);
    }
    ++count;
  }
  extra(body, count);
  msgpack::Writer w;
  w.map_header(static_cast<std::size_t>(count));
  w.raw(body.bytes());
  return w.take();
}

auto none = [](msgpack::Writer&, int&) {};
auto str = [](std::string s) { return [s](msgpack::Writer& w) { w.str(s); }; };

TEST(DataProvenance, MalformedInputsAndTheirErrors) {
  auto eleven = [] {
    msgpack::Writer w;
    w.array_header(11);
    auto full = record::to_msgpack(minimal(), {Form::Positional}).value();
    w.raw(util::ByteView(full).subspan(1, full.size() - 2));  // drop header and the last nil
    return w.take();
  }();
  auto thirteen = [] {
    auto full = record::to_msgpack(minimal(), {Form::Positional}).value();
    full[0] = 0x9D;
    full.push_back(0xC0);
    return full;
  }();
  struct Case {
    std::string label;
    util::Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {"no age", provenance_map(none, {"age"}), "missing field `age`"},
      {"no source_type nor age", provenance_map(none, {"source_type", "age"}), "missing field `source_type`"},
      {"purpose twice",
       provenance_map([](msgpack::Writer& w, int& n) { w.str("purpose"); w.nil(); ++n; }),
       "duplicate field `purpose`"},
      {"eleven elements", eleven, "invalid length 11, expected struct DataProvenance with 12 elements"},
      {"thirteen elements", thirteen, "array had incorrect length, expected 12"},
      {"a string for the record", util::Bytes{0xA1, 'x'}, "invalid type: string \"x\", expected struct DataProvenance"},
      {"bare Registry", provenance_map(none, {}, {{"discovery_method", str("Registry")}}),
       "invalid type: unit variant, expected newtype variant"},
      {"unknown discovery", provenance_map(none, {}, {{"discovery_method", str("Mail")}}),
       "unknown variant `Mail`, expected one of `SharedContext`, `Registry`, `None`, `OutOfBand`"},
      {"unknown source type", provenance_map(none, {}, {{"source_type", str("Live")}}),
       "unknown variant `Live`, expected one of `Persistent`, `Ephemeral`, `Summary`"},
      {"variant index 3", provenance_map(none, {}, {{"memory_scope", [](msgpack::Writer& w) { w.uint(3); }}}),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"chain depth 256", provenance_map(none, {}, {{"chain_depth", [](msgpack::Writer& w) { w.uint(256); }}}),
       "invalid value: integer `256`, expected u8"},
      {"chain depth -1", provenance_map(none, {}, {{"chain_depth", [](msgpack::Writer& w) { w.sint(-1); }}}),
       "invalid value: integer `-1`, expected u8"},
      {"amount as text", provenance_map(none, {}, {{"payment_amount", str("5")}}),
       "invalid type: string \"5\", expected an Amount (unsigned integer)"},
      {"amount in a signed form",
       provenance_map(none, {}, {{"payment_amount", [](msgpack::Writer& w) { w.raw(util::Bytes{0xD0, 0x05}); }}}),
       "invalid type: integer `5`, expected an Amount (unsigned integer)"},
      {"receipt of 31",
       provenance_map(none, {}, {{"payment_receipt_id", [](msgpack::Writer& w) {
                                    w.array_header(31);
                                    for (int i = 0; i < 31; ++i) w.uint(1);
                                  }}}),
       "invalid length 31, expected an array of length 32"},
      {"receipt holding 256",
       provenance_map(none, {}, {{"payment_receipt_id", [](msgpack::Writer& w) {
                                    w.array_header(32);
                                    for (int i = 0; i < 32; ++i) w.uint(i == 5 ? 256 : 1);
                                  }}}),
       "invalid value: integer `256`, expected u8"},
      {"nanos overflow",
       provenance_map(none, {}, {{"age", [](msgpack::Writer& w) {
                                    w.array_header(2);
                                    w.uint(UINT64_MAX);
                                    w.uint(1'000'000'000);
                                  }}}),
       "overflow deserializing Duration"},
      {"nil for a required field", provenance_map(none, {}, {{"source_context", [](msgpack::Writer& w) { w.nil(); }}}),
       "invalid type: unit value, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = record::from_msgpack<DataProvenance>(c.bytes);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().message, c.error) << c.label;
  }
}

TEST(DataProvenance, LenientReadingRules) {
  // integer keys, an unknown key and key 12 are skipped; "None" reads as OutOfBand
  msgpack::Writer w;
  auto positional = record::to_msgpack(full(), {Form::Positional}).value();
  msgpack::Reader r(positional);
  auto n = r.enter_array().value();
  w.map_header(n + 2);
  for (std::uint32_t i = 0; i < n; ++i) {
    w.uint(i);
    auto v = r.read_value().value();
    if (i == 4) {
      w.str("None");
    } else {
      msgpack::write_value(w, v);
    }
  }
  w.uint(12);
  w.str("ignored");
  w.str("extra");
  w.uint(1);
  auto back = record::from_msgpack<DataProvenance>(w.bytes());
  ASSERT_TRUE(back) << back.error().message;
  auto expected = full();
  expected.discovery_method = OutOfBand{};
  EXPECT_EQ(*back, expected);
  EXPECT_NE(util::to_string(record::to_msgpack(*back).value()).find("OutOfBand"), std::string::npos);

  // missing optionals read as absent
  auto sparse = provenance_map(none, {"purpose", "chain_path", "payment_amount", "payment_adapter", "payment_receipt_id"});
  EXPECT_EQ(record::from_msgpack<DataProvenance>(sparse).value(), minimal());
}

}  // namespace

namespace {

using namespace qor::protocol::provenance;

DataProvenance full_record() {
  DataProvenance p;
  p.source_context = "ctx";
  p.source_type = SourceType::Summary;
  p.counterparties = {qor::did::DID::from("did:a"), qor::did::DID::from("did:b")};
  p.purpose = "research";
  p.discovery_method = SharedContext{{"shared"}};
  p.age = {12, 500};
  p.memory_scope = qor::protocol::params::MemoryScope::Summary;
  p.chain_depth = 2;
  p.chain_path = std::vector<std::string>{"a", "b"};
  p.payment_amount = 99;
  p.payment_adapter = "adapter";
  p.payment_receipt_id = std::array<std::uint8_t, 32>{1, 2, 3};
  return p;
}

TEST(DataProvenanceCodec, BothFormsRoundTrip) {
  for (const auto& p : {DataProvenance{}, full_record()}) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto bytes = record::to_msgpack(p, {form});
      ASSERT_TRUE(bytes);
      auto back = record::from_msgpack<DataProvenance>(*bytes);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(*back, p);
    }
  }
  auto json = record::to_json_string(full_record());
  EXPECT_NE(json->find(R"("discovery_method":{"SharedContext":"shared"},"age":{"secs":12,"nanos":500})"),
            std::string::npos);
}

TEST(DataProvenanceCodec, NoneReadsAsOutOfBand) {
  auto p = full_record();
  p.discovery_method = OutOfBand{};
  auto named = *record::to_msgpack(p);
  std::string out_of_band = "OutOfBand";
  auto pos = std::search(named.begin(), named.end(), out_of_band.begin(), out_of_band.end());
  ASSERT_NE(pos, named.end());
  // Rewrite "OutOfBand" (fixstr 9) as "None" (fixstr 4).
  util::Bytes legacy(named.begin(), pos - 1);
  for (auto c : std::string("\xa4None")) legacy.push_back(static_cast<std::uint8_t>(c));
  legacy.insert(legacy.end(), pos + 9, named.end());
  auto back = record::from_msgpack<DataProvenance>(legacy);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, p);
  EXPECT_EQ(*record::to_msgpack(*back), named);
  // Too short a positional form fails.
  msgpack::Writer w;
  w.array_header(1);
  w.str("x");
  auto r = record::from_msgpack<DataProvenance>(w.take());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid length 1, expected struct DataProvenance with 12 elements");
}

TEST(DataProvenance, JsonReading) {
  for (const auto& p : {minimal(), full()}) {
    auto back = record::from_json<DataProvenance>(record::to_json_string(p).value());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, p);
  }
  auto base = nlohmann::ordered_json::parse(record::to_json_string(full()).value());
  auto read = [](const nlohmann::ordered_json& j) {
    auto r = record::from_json<DataProvenance>(j.dump());
    if (r) return std::string("ok");
    auto m = r.error().message;
    return m.substr(0, m.find(" at line "));
  };
  auto with = [&](const char* key, nlohmann::ordered_json v) {
    auto j = base;
    j[key] = std::move(v);
    return read(j);
  };
  auto without = [&](std::initializer_list<const char*> keys) {
    auto j = base;
    for (auto k : keys) j.erase(k);
    return read(j);
  };
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {with("payment_amount", "0"), "ok"},
      {with("payment_amount", "18446744073709551615"), "ok"},
      {with("payment_amount", "007"), R"(invalid value: string "007", expected an Amount (canonical decimal string))"},
      {with("payment_amount", "-1"), R"(invalid value: string "-1", expected an Amount (canonical decimal string))"},
      {with("payment_amount", "+5"), R"(invalid value: string "+5", expected an Amount (canonical decimal string))"},
      {with("payment_amount", "18446744073709551616"),
       R"(invalid value: string "18446744073709551616", expected an Amount (canonical decimal string))"},
      {with("payment_amount", ""), R"(invalid value: string "", expected an Amount (canonical decimal string))"},
      {with("payment_amount", 7), "invalid type: integer `7`, expected an Amount (canonical decimal string)"},
      {with("payment_receipt_id", nlohmann::ordered_json::array({1, 2})),
       "invalid length 2, expected an array of length 32"},
      {with("discovery_method", "None"), "ok"},
      {with("discovery_method", "Registry"), "invalid type: unit variant, expected newtype variant"},
      {with("chain_depth", 256), "invalid value: integer `256`, expected u8"},
      {without({"purpose", "chain_path", "payment_amount", "payment_adapter", "payment_receipt_id"}), "ok"},
      {without({"age"}), "missing field `age`"},
      {without({"source_type", "age"}), "missing field `source_type`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // repeated and unknown keys, and the positional form
  auto text = base.dump();
  EXPECT_NE(record::from_json<DataProvenance>(R"({"purpose":"research",)" + text.substr(1)).error().message.find(
                "duplicate field `purpose`"),
            std::string::npos);
  EXPECT_TRUE(record::from_json<DataProvenance>(R"({"extra":[1,{"a":null}],)" + text.substr(1)));
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (auto& [k, v] : base.items()) array.push_back(v);
  EXPECT_EQ(record::from_json<DataProvenance>(array.dump()).value(), full());
  array.erase(11);
  EXPECT_NE(record::from_json<DataProvenance>(array.dump()).error().message.find(
                "invalid length 11, expected struct DataProvenance with 12 elements"),
            std::string::npos);
}

}  // namespace
